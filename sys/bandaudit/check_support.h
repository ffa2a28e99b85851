// What the checks share: the walk over the lists beside their lines.
#pragma once

#include <optional>
#include <string>

#include "class_ids.h"
#include "format.h"
#include "lists.h"
#include "source_lines.h"

// A class or client as the checks see it: the record and where it stands
// (null when the reader's tokens did not say).
struct class_view {
  const q_class &q;
  const class_lines *at;
  std::size_t index;
  unsigned int minor;  // its class id 1:minor, by the numbering bandgen writes
  int line() const { return at ? at->at : 0; }
  bool closed() const { return at && at->closed; }
};

struct client_view {
  const q_client &c;
  const client_lines *at;
  const class_view &of;
  unsigned int minor;  // its class id 1:minor, by the numbering bandgen writes
  int line() const { return at ? at->at : 0; }
  bool closed() const { return at && at->closed; }
  // The line of a statement, or the client's own when it is not known.
  int line_of(int client_lines::*field) const { return at && at->*field ? at->*field : line(); }
  int entry_line(bool dst, std::size_t i) const;
};

// Classes and clients in file order, numbered as bandgen numbers them.
template <typename OnClass, typename OnClient>
void walk(const source_lines &lines, OnClass on_class, OnClient on_client) {
  struct visitor {
    const source_lines &lines;
    OnClass &on_class;
    OnClient &on_client;
    std::size_t i = 0, j = 0;
    std::optional<class_view> of{};

    void open_class(const q_class &q, unsigned int minor) {
      on_class(of.emplace(class_view{q, lines.class_at(i), i, minor}));
      j = 0;
    }
    void client(const q_client &c, unsigned int, unsigned int minor) {
      on_client(client_view{c, lines.client_at(i, j++), *of, minor});
    }
    void close_class(const q_class &) { ++i; }
  } v{lines, on_class, on_client};
  walk_numbered(v);
}
