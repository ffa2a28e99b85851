// The credited records of one poll as the machine-readable outputs see
// them: every configured class and client, the default class, and the
// classes the kernel reported that no entry owns, each with its names, its
// class id, its rate history and what the kernel said of it. One walk
// serves every writer; a new output is a new visitor.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "class_ids.h"
#include "collect.h"
#include "control_plan.h"
#include "lists.h"
#include "upload_plan.h"

enum class record_kind { cls, client, default_class, control, unknown };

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

// "class", "client", "default", "control" or "unknown".
const char *record_kind_name(record_kind k);

// The mean byte rate of a history over its nine ticks, in bytes a second:
// the screen's figure before its unit.
double history_bytes_per_second(const _bandview &qs);
// The packet rate of a history, in packets a second: each of the three
// samples counts one tick of a third of a second, so their sum is the mean
// count of a second.
double history_packets_per_second(const _bandview &qs);

// Calls visit(const monitor_record &) for the classes in file order, each
// followed by its clients, then the default class (with shards, each
// shard's in the shards' order), the control class
// when the kernel has it, then the unowned
// classes in the kernel's order. With `upload` (the IFB's tree) a class
// and a client carry their upload rate and ceiling and no priority, or
// none where the file gives them none there: a class without an upload
// statement (bandgen gives it its clients' sum and the root's ceiling), a
// client whose upload is not limited.
template <typename Visit>
void for_each_record(Visit &&visit, bool upload = false) {
  // The numbering walk gives each entry its minor, the index whether the
  // kernel's class of that minor is the entry's: kept ids are in no order,
  // and a minor past the last the kernel can have is indexed by nobody.
  const auto &index = indexed_records();
  auto identify = [&](monitor_record &r, const _bandview *qs, unsigned int minor) {
    r.qs = qs;
    if (minor < index.size() && index[minor] == qs) {
      r.minor = static_cast<int>(minor);
      r.major = class_major(r.minor);
      // The history the polls credit for the minor: the record's own, or
      // another device's while its collection is active.
      r.qs = credited_history(r.minor);
      r.kernel = reported_class(r.minor);
    }
  };
  struct walker {
    Visit &visit;
    decltype(identify) &with_id;
    bool upload;
    const q_class *current = nullptr;
    void open_class(const q_class &q, unsigned int minor) {
      current = &q;
      monitor_record r{record_kind::cls, q.name, {}};
      if (!upload) {
        r.rate = q.bandwidth;
        r.ceil = q.limit;
        r.prio = q.priority;
      } else if (q.upload > 0) {
        r.rate = q.upload;
        r.ceil = q.upload_ceil > 0 ? q.upload_ceil : q.upload;
      }
      with_id(r, &q.qs, minor);
      visit(static_cast<const monitor_record &>(r));
    }
    void client(const q_client &c, unsigned int, unsigned int minor) {
      monitor_record r{record_kind::client, c.name, current->name};
      if (!upload) {
        r.rate = c.bandwidth;
        r.ceil = c.limit;
        r.prio = c.priority;
      } else if (upload_limited(c)) {
        r.rate = c.upload;
        r.ceil = upload_ceiling(c);
      }
      r.client = &c;
      with_id(r, &c.qs, minor);
      visit(static_cast<const monitor_record &>(r));
    }
    void close_class(const q_class &) {}
  } walk{visit, identify, upload};
  walk_numbered(walk);
  monitor_record d{record_kind::default_class, {}, {}};
  d.rate = d.ceil = default_bandwidth;
  const std::vector<shard_default_record> shards = shard_defaults();
  if (shards.empty()) {
    d.major = 1;
    d.minor = default_class_minor;
    d.qs = credited_history(default_class_minor);
    d.kernel = reported_class(default_class_minor);
    visit(static_cast<const monitor_record &>(d));
  }
  // A sharded tree's default classes each as the kernel names it; the
  // screen shows their sum.
  for (const shard_default_record &s : shards) {
    d.major = s.major;
    d.minor = s.minor;
    d.qs = s.qs;
    d.kernel = s.kernel;
    visit(static_cast<const monitor_record &>(d));
  }
  if (control_class.seen) {
    monitor_record k{record_kind::control, {}, {}};
    k.major = 1;
    k.minor = control_class_minor;
    k.qs = credited_history(control_class_minor);
    k.kernel = reported_class(control_class_minor);
    visit(static_cast<const monitor_record &>(k));
  }
  for (const unowned_class &uc : unowned_classes()) {
    monitor_record u{record_kind::unknown, {}, {}};
    u.major = uc.class_id[0];
    u.minor = uc.class_id[1];
    u.kernel = &uc.figures;
    visit(static_cast<const monitor_record &>(u));
  }
}
