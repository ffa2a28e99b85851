// HTB class ids, the contract between the generator and the monitor: major 1
// everywhere, the default class minor 0x10 (the root qdisc's "default 10"),
// and the configured classes and clients one running minor number from 0x20
// in list order, each class followed by its clients. An id assignment
// (id_assignment.h) may number the lists instead, one minor kept in each
// class and client, so that ids stay with their owners across edits.
// bandgen numbers the tree it writes with walk_numbered and bandview files
// the kernel's classes by the same walk, so the two cannot drift apart.
#pragma once

#include <cstdint>

#include "lists.h"

// The root HTB qdisc's handle, 1:, whose classes all the ids are.
inline constexpr std::uint32_t root_qdisc_handle = 0x10000;
inline constexpr unsigned int default_class_minor = 0x10;
inline constexpr unsigned int first_minor = 0x20;
// HTB minors have 16 bits, but a client's leaf qdisc takes the client's
// minor as its major, and ffff: is the ingress qdisc's: 0xfffe is the last
// id a class or client can have.
inline constexpr unsigned int last_minor = 0xfffe;

// Walks the lists in numbering order. The visitor gets
//   open_class(q_class &, unsigned int class_minor),
//   client(q_client &, unsigned int class_minor, unsigned int minor),
//   close_class(q_class &)
// (const references do as well), in list order. Positional minors are
// counted in 64 bits, so a configuration past last_minor is seen as such;
// the visitor decides what to do with the minors beyond it. An assigned
// minor (never 0) stands in for the positional one.
template <typename Visitor>
void walk_numbered(Visitor &visitor) {
  std::uint64_t q_class_count = first_minor;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    const auto class_minor = q->minor ? q->minor : static_cast<unsigned int>(q_class_count);
    visitor.open_class(*q, class_minor);
    std::uint64_t q_client_count = q_class_count + 1;
    for (q_client *c = q->clients_list.get(); c; c = c->next.get(), ++q_client_count) {
      visitor.client(*c, class_minor,
                     c->minor ? c->minor : static_cast<unsigned int>(q_client_count));
    }
    q_class_count = q_client_count;
    visitor.close_class(*q);
  }
}

// The highest minor the lists need, counted wide enough not to wrap;
// first_minor - 1 when there is no class.
inline std::uint64_t last_minor_needed() {
  struct counter {
    std::uint64_t ids = 0;
    void open_class(const q_class &, unsigned int) { ++ids; }
    void client(const q_client &, unsigned int, unsigned int) { ++ids; }
    void close_class(const q_class &) {}
  } count;
  walk_numbered(count);
  return first_minor - 1 + count.ids;
}
