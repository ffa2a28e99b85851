// HTB class ids: major 1 everywhere, the default class minor 0x10 (the root
// qdisc's "default 10"), and the configured classes and clients one running
// minor number from 0x20 in list order, each class followed by its clients.
// The monitor finds its classes by the same rule.
#pragma once

#include <cstdint>
#include <string>

#include "lists.h"

inline constexpr unsigned int default_class_minor = 0x10;
inline constexpr unsigned int first_minor = 0x20;
// HTB minor numbers have 16 bits.
inline constexpr unsigned int last_minor = 0xffff;

// Walks the lists in numbering order. The visitor gets
//   open_class(const q_class &, unsigned int class_minor),
//   client(const q_client &, unsigned int class_minor, unsigned int minor),
//   close_class(const q_class &).
template <typename Visitor>
void walk_numbered(Visitor &visitor) {
  unsigned int q_class_count = first_minor;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    visitor.open_class(*q, q_class_count);
    unsigned int q_client_count = q_class_count + 1;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get(), ++q_client_count)
      visitor.client(*c, q_class_count, q_client_count);
    q_class_count = q_client_count;
    visitor.close_class(*q);
  }
}

// The highest minor number the lists need, counted wide enough not to wrap;
// first_minor - 1 when there is no class.
std::uint64_t last_minor_needed();

// A tree past 0xffff would be half built by tc before it fails, so such a
// configuration gets no script at all; this is the one line that says why.
std::string minor_overflow_message(std::uint64_t needed);
