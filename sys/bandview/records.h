// The credited records of one poll as the machine-readable outputs see
// them: every configured class and client, the default class, and the
// classes the kernel reported that no entry owns, each with its names, its
// class id, its rate history and what the kernel said of it. One walk
// serves every writer; a new output is a new visitor.
#pragma once

#include <cstddef>
#include <string_view>

#include "class_ids.h"
#include "collect.h"
#include "lists.h"

enum class record_kind { cls, client, default_class, unknown };

struct monitor_record {
  record_kind kind;
  // Empty for the default class and unknown classes; a client's class
  // name in `class_name`.
  std::string_view name;
  std::string_view class_name;
  // -1 and -1 for an entry past the last minor a kernel class can have.
  int major = -1;
  int minor = -1;
  // The rate history; nullptr for a class the configuration does not know.
  const _bandview *qs = nullptr;
  // What the last dump said; nullptr when the kernel lacks the class.
  const reported_figures *kernel = nullptr;
  // Configured rate and ceiling in kbit/s and priority; -1 where the
  // entry has none (unknown classes; the default class's priority).
  int rate = -1;
  int ceil = -1;
  int prio = -1;
  // A client's entry, for what no writer prints (its upload limit).
  const q_client *client = nullptr;
};

// "class", "client", "default" or "unknown".
const char *record_kind_name(record_kind k);

// The mean byte rate of a history over its nine ticks, in bytes a second:
// the screen's figure before its unit.
double history_bytes_per_second(const _bandview &qs);
// The packet rate of a history, in packets a second: each of the three
// samples counts one tick of a third of a second, so their sum is the mean
// count of a second.
double history_packets_per_second(const _bandview &qs);

// Calls visit(const monitor_record &) for the classes in file order, each
// followed by its clients, then the default class, then the unowned
// classes in the kernel's order.
template <typename Visit>
void for_each_record(Visit &&visit) {
  // The index lists the records by minor in the lists' order, so one
  // cursor moving forward finds each entry's minor.
  const auto &index = indexed_records();
  std::size_t at = 0;
  // The history is the one the polls credit for the minor: the record's
  // own, or another device's while its collection is active.
  auto with_id = [&](monitor_record &r, const _bandview *qs) {
    while (at < index.size() && index[at] != qs) {
      ++at;
    }
    r.qs = qs;
    if (at < index.size()) {
      r.major = 1;
      r.minor = static_cast<int>(at);
      r.qs = credited_history(r.minor);
      r.kernel = reported_class(r.minor);
    }
  };
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    monitor_record r{record_kind::cls, q->name, {}};
    r.rate = q->bandwidth;
    r.ceil = q->limit;
    r.prio = q->priority;
    with_id(r, &q->qs);
    visit(static_cast<const monitor_record &>(r));
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      monitor_record cr{record_kind::client, c->name, q->name};
      cr.rate = c->bandwidth;
      cr.ceil = c->limit;
      cr.prio = c->priority;
      cr.client = c;
      with_id(cr, &c->qs);
      visit(static_cast<const monitor_record &>(cr));
    }
  }
  monitor_record d{record_kind::default_class, {}, {}};
  d.major = 1;
  d.minor = default_class_minor;
  d.qs = credited_history(default_class_minor);
  d.kernel = reported_class(default_class_minor);
  d.rate = d.ceil = default_bandwidth;
  visit(static_cast<const monitor_record &>(d));
  for (const unowned_class &uc : unowned_classes()) {
    monitor_record u{record_kind::unknown, {}, {}};
    u.major = uc.class_id[0];
    u.minor = uc.class_id[1];
    u.kernel = &uc.figures;
    visit(static_cast<const monitor_record &>(u));
  }
}
