// What the checks share: the walk over the lists beside their lines.
#pragma once

#include <string>

#include "format.h"
#include "lists.h"
#include "source_lines.h"

// A class or client as the checks see it: the record and where it stands
// (null when the reader's tokens did not say).
struct class_view {
  const q_class &q;
  const class_lines *at;
  std::size_t index;
  int line() const { return at ? at->at : 0; }
  bool closed() const { return at && at->closed; }
};

struct client_view {
  const q_client &c;
  const client_lines *at;
  const class_view &of;
  int line() const { return at ? at->at : 0; }
  bool closed() const { return at && at->closed; }
  // The line of a statement, or the client's own when it is not known.
  int line_of(int client_lines::*field) const { return at && at->*field ? at->*field : line(); }
  int entry_line(bool dst, std::size_t i) const;
};

template <typename OnClass, typename OnClient>
void walk(const source_lines &lines, OnClass on_class, OnClient on_client) {
  std::size_t i = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get(), ++i) {
    const class_view cv{*q, lines.class_at(i), i};
    on_class(cv);
    std::size_t j = 0;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get(), ++j) {
      on_client(client_view{*c, lines.client_at(i, j), cv});
    }
  }
}
