#include "collect.h"

#include <net/if.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "class_ids.h"
#include "control_plan.h"
#include "format.h"
#include "netlink.h"
#include "shards.h"

q_default default_class;
q_default control_class;
int counter = 0;
int first = 0;

namespace {

constexpr int history_slots = 9;

// Records by minor number under major 1. Kernel minors are 16 bits, so the
// index never holds more than 65536 slots whatever the configuration says.
std::vector<_bandview *> classes_index;
// The histories a poll credits, by minor: the records' own (the index
// itself) unless another device's collection is active.
std::vector<_bandview *> credited;
// The parent minor (under major 1) that the file gives each indexed class.
std::vector<unsigned int> parent_index;
std::vector<misfit> misfit_list;
poll_clock poll_time;

// The HTB whose classes the dump being read credits: the root's, 1:, or
// with a sharded tree (bandgen --shards) each shard's in turn, whose
// classes share the one device-wide minor numbering.
int credited_major = 1;
// The shards' HTBs that the root's dump named, as mq's classes' leaves.
std::vector<std::uint32_t> shard_qdiscs;
// With shards each has a default class (shard_default_minor); the screen
// shows their sum as the default class's.
struct default_sum {
  bool on = false;
  unsigned long long sent = 0;
  unsigned int pkts = 0;
} defaults;

void index_minor(unsigned int minor, _bandview *qs, unsigned int parent) {
  if (minor > 0xFFFF) {
    return;
  }
  if (classes_index.size() <= static_cast<std::size_t>(minor)) {
    classes_index.resize(minor + 1);
    parent_index.resize(minor + 1);
  }
  classes_index[minor] = qs;
  parent_index[minor] = parent;
}

// The root class 1:1 and other qdiscs' classes are no entry's to check.
bool fits(const _qclass &qc) {
  const int minor = qc.class_id[1];
  if (qc.class_id[0] != credited_major || minor <= 1 || minor > 0xFFFF) {
    return true;
  }
  // A shard's default class, which the file does not number.
  if (defaults.on && static_cast<unsigned int>(minor) > default_class_minor &&
      static_cast<unsigned int>(minor) < shard_default_minor(max_shards)) {
    return true;
  }
  const bool indexed =
      static_cast<std::size_t>(minor) < classes_index.size() && classes_index[minor];
  const unsigned int expected = indexed ? parent_index[minor] : 0;
  // A message that names no parent is taken at its id.
  const bool no_parent = qc.parent_id[0] == 0 && qc.parent_id[1] == 0;
  if (indexed && (no_parent || (qc.parent_id[0] == credited_major &&
                                static_cast<unsigned int>(qc.parent_id[1]) == expected))) {
    return true;
  }
  misfit_list.push_back({static_cast<unsigned int>(minor),
                         static_cast<unsigned int>(qc.parent_id[0]),
                         static_cast<unsigned int>(qc.parent_id[1]), expected});
  return false;
}

constexpr const char *misfit_parent_format =
    "bandview: warning: class 1:0x%x has parent %x:0x%x in the kernel, 1:0x%x in the file: not "
    "credited\n";
constexpr const char *misfit_unknown_format =
    "bandview: warning: class 1:0x%x is in the kernel's tree but not in the file: not credited\n";
constexpr const char *misfit_more_format =
    "bandview: warning: and %zu more classes that do not fit the file\n";
constexpr std::size_t misfits_told = 5;

// Reads the counters only while keep_reported is on.
class_consumer crediting{credit_class, nullptr, false};

// What the kernel reported, kept only for the machine-readable outputs:
// a copy of every class on every tick is a cost the screen need not pay.
bool keep_reported = false;
// By minor, like the index; a slot counts only when its dump number is
// the current one, so that a new dump needs no clearing of 65536 slots.
std::vector<reported_figures> reported;
std::vector<std::uint32_t> reported_in;
std::uint32_t dump_number = 1;
std::vector<unowned_class> unowned;

reported_figures figures_of(const _qclass &qc) {
  return {{qc.parent_id[0], qc.parent_id[1]}, qc.counters};
}

void remember(const _qclass &qc) {
  const int minor = qc.class_id[1];
  if (qc.class_id[0] == credited_major && minor >= 0 &&
      static_cast<std::size_t>(minor) < classes_index.size() && classes_index[minor]) {
    if (reported.size() < classes_index.size()) {
      reported.resize(classes_index.size());
      reported_in.resize(classes_index.size());
    }
    reported[minor] = figures_of(qc);
    reported_in[minor] = dump_number;
  } else {
    unowned.push_back({{qc.class_id[0], qc.class_id[1]}, figures_of(qc)});
  }
}

}  // namespace

void index_classes_list(bool upload) {
  classes_index.clear();
  parent_index.clear();
  index_minor(default_class_minor, &default_class.qs, 1);
  index_minor(control_class_minor, &control_class.qs, 1);
  struct indexer {
    bool upload;
    void open_class(q_class &q, unsigned int minor) { index_minor(minor, &q.qs, 1); }
    void client(q_client &c, unsigned int class_minor, unsigned int minor) {
      index_minor(minor, &c.qs, upload ? 1 : class_minor);
    }
    void close_class(q_class &) {}
  } index{upload};
  walk_numbered(index);
  credited = classes_index;
}

void clear_classes_index() {
  classes_index.clear();
  classes_index.shrink_to_fit();
  credited.clear();
  credited.shrink_to_fit();
  parent_index.clear();
  parent_index.shrink_to_fit();
}

const std::vector<misfit> &misfits() { return misfit_list; }

std::string misfit_warning(const std::vector<misfit> &m) {
  std::string text;
  for (std::size_t i = 0; i < m.size() && i < misfits_told; ++i) {
    const misfit &f = m[i];
    text += f.expected_parent ? format(misfit_parent_format, f.minor, f.parent_major,
                                       f.parent_minor, f.expected_parent)
                              : format(misfit_unknown_format, f.minor);
  }
  if (m.size() > misfits_told) text += format(misfit_more_format, m.size() - misfits_told);
  return text;
}

void begin_poll() { poll_time.begin_poll(); }

void update_classes_list(int id0, int id1, unsigned long long sent, unsigned int pkts) {
  const double seconds = poll_time.seconds();
  if (id0 != credited_major || id1 < 0) {
    return;
  }
  if (defaults.on && static_cast<unsigned int>(id1) >= default_class_minor &&
      static_cast<unsigned int>(id1) < shard_default_minor(max_shards)) {
    defaults.sent += sent;
    defaults.pkts += pkts;
    return;
  }
  if (static_cast<std::size_t>(id1) >= credited.size()) {
    return;
  }
  _bandview *qs = credited[id1];
  if (!qs) {
    return;
  }
  if (qs == &control_class.qs) control_class.seen = true;
  credit_record(*qs, counter, first != 0, sent, pkts, seconds);
}

void credit_class(const _qclass &qc, void *) {
  if (!qc.htb) {
    // mq's class of a transmit queue: its leaf is a shard's HTB, if any.
    const auto leaf = static_cast<unsigned int>(qc.leaf[1]);
    if (qc.class_id[0] == 1 && leaf >= shard_major(0) && leaf <= shard_major(max_shards - 1))
      shard_qdiscs.push_back(leaf << 16);
    if (keep_reported) unowned.push_back({{qc.class_id[0], qc.class_id[1]}, figures_of(qc)});
    return;
  }
  if (!fits(qc)) {
    if (keep_reported) {
      unowned.push_back({{qc.class_id[0], qc.class_id[1]}, figures_of(qc)});
    }
    return;
  }
  update_classes_list(qc.class_id[0], qc.class_id[1], qc.st.bytes, qc.st.packets);
  if (keep_reported) {
    remember(qc);
  }
}

const std::vector<_bandview *> &indexed_records() { return classes_index; }

const _bandview *credited_history(int minor) {
  return minor >= 0 && static_cast<std::size_t>(minor) < credited.size() ? credited[minor]
                                                                         : nullptr;
}

struct device_collection::state {
  // By minor: the histories of the indexed minors and pointers to them.
  std::vector<_bandview> histories;
  std::vector<_bandview *> credited;
  int counter = 0;
  int first = 0;
  poll_clock poll_time;
  std::vector<reported_figures> reported;
  std::vector<std::uint32_t> reported_in;
  std::uint32_t dump_number = 1;
  std::vector<unowned_class> unowned;
  // The parent each indexed class has there: the root for all, since the
  // IFB device's tree (bandgen --upload-ifb) is flat.
  std::vector<unsigned int> parents;
  // Found in its polls; only the interface's are told.
  std::vector<misfit> misfits;
};

device_collection::device_collection() : state_(std::make_unique<state>()) {
  state_->histories.resize(classes_index.size());
  state_->credited.resize(classes_index.size());
  state_->parents.assign(classes_index.size(), 1);
  for (std::size_t minor = 0; minor < classes_index.size(); ++minor) {
    if (classes_index[minor]) {
      state_->credited[minor] = &state_->histories[minor];
    }
  }
}

device_collection::~device_collection() = default;

// Every member is a value or a vector, so the swap moves no history: the
// pointers into `histories` stay good wherever the vector goes.
void device_collection::swap_with_live() {
  state &s = *state_;
  std::swap(s.credited, credited);
  std::swap(s.counter, counter);
  std::swap(s.first, first);
  std::swap(s.poll_time, poll_time);
  std::swap(s.reported, reported);
  std::swap(s.reported_in, reported_in);
  std::swap(s.dump_number, dump_number);
  std::swap(s.unowned, unowned);
  std::swap(s.parents, parent_index);
  std::swap(s.misfits, misfit_list);
}

void keep_reported_classes(bool on) {
  keep_reported = on;
  crediting.counters = on;
}

void begin_dump() {
  ++dump_number;
  unowned.clear();
  misfit_list.clear();
}

const reported_figures *reported_class(int minor) {
  if (minor < 0 || static_cast<std::size_t>(minor) >= reported.size() ||
      reported_in[minor] != dump_number) {
    return nullptr;
  }
  return &reported[minor];
}

const std::vector<unowned_class> &unowned_classes() { return unowned; }

int credit_replies(const void *buf, std::size_t len, unsigned seq, unsigned portid) {
  return feed_replies(buf, len, seq, portid, get_class, &crediting);
}

int qclass_list(const char *dev) {
  const unsigned ifindex = if_nametoindex(dev);
  if (ifindex == 0) {
    std::fprintf(stderr, "Cannot find device \"%s\"\n", dev);
    return 1;
  }
  begin_dump();
  // The records take the root qdisc's classes only: those are all the
  // dump needs. Under mq, one dump per shard's HTB; the clock starts with
  // the first.
  shard_qdiscs.clear();
  credited_major = 1;
  defaults = {};
  if (dump_classes(ifindex, root_qdisc_handle, get_class, &crediting, begin_poll) < 0) {
    return 1;
  }
  defaults.on = !shard_qdiscs.empty();
  for (const std::uint32_t qdisc : std::vector<std::uint32_t>(shard_qdiscs)) {
    credited_major = static_cast<int>(qdisc >> 16);
    const int status = dump_classes(ifindex, qdisc, get_class, &crediting);
    if (status < 0) {
      credited_major = 1;
      return 1;
    }
  }
  credited_major = 1;
  // The default class's history as the polls credit it (another device's
  // while its collection is active).
  if (defaults.on && default_class_minor < credited.size() && credited[default_class_minor]) {
    credit_record(*credited[default_class_minor], counter, first != 0, defaults.sent,
                  defaults.pkts, poll_time.seconds());
  }
  defaults.on = false;
  counter = (counter + 1) % history_slots;
  return 0;
}

void reset_collection() {
  counter = 0;
  first = 0;
  default_class = q_default{};
  control_class = q_default{};
  clear_classes_index();
  poll_time = poll_clock{};
  monotonic_seconds = clock_monotonic_seconds;
  keep_reported_classes(false);
  reported.clear();
  reported_in.clear();
  unowned.clear();
  misfit_list.clear();
}
