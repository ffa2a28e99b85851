#include "collect.h"

#include <net/if.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "class_ids.h"
#include "netlink.h"

q_default default_class;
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
poll_clock poll_time;

void index_minor(unsigned int minor, _bandview *qs) {
  if (minor > 0xFFFF) {
    return;
  }
  if (classes_index.size() <= static_cast<std::size_t>(minor)) {
    classes_index.resize(minor + 1);
  }
  classes_index[minor] = qs;
}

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
  if (qc.class_id[0] == 1 && minor >= 0 && static_cast<std::size_t>(minor) < classes_index.size() &&
      classes_index[minor]) {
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

void index_classes_list() {
  classes_index.clear();
  index_minor(default_class_minor, &default_class.qs);
  struct indexer {
    void open_class(q_class &q, unsigned int minor) { index_minor(minor, &q.qs); }
    void client(q_client &c, unsigned int, unsigned int minor) { index_minor(minor, &c.qs); }
    void close_class(q_class &) {}
  } index;
  walk_numbered(index);
  credited = classes_index;
}

void clear_classes_index() {
  classes_index.clear();
  classes_index.shrink_to_fit();
  credited.clear();
  credited.shrink_to_fit();
}

void begin_poll() { poll_time.begin_poll(); }

void update_classes_list(int id0, int id1, unsigned long long sent, unsigned int pkts) {
  const double seconds = poll_time.seconds();
  if (id0 != 1 || id1 < 0 || static_cast<std::size_t>(id1) >= credited.size()) {
    return;
  }
  _bandview *qs = credited[id1];
  if (!qs) {
    return;
  }
  credit_record(*qs, counter, first != 0, sent, pkts, seconds);
}

void credit_class(const _qclass &qc, void *) {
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
};

device_collection::device_collection() : state_(std::make_unique<state>()) {
  state_->histories.resize(classes_index.size());
  state_->credited.resize(classes_index.size());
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
}

void keep_reported_classes(bool on) {
  keep_reported = on;
  crediting.counters = on;
}

void begin_dump() {
  ++dump_number;
  unowned.clear();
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
  // dump needs.
  if (dump_classes(ifindex, root_qdisc_handle, get_class, &crediting, begin_poll) < 0) {
    return 1;
  }
  counter = (counter + 1) % history_slots;
  return 0;
}

void reset_collection() {
  counter = 0;
  first = 0;
  default_class = q_default{};
  clear_classes_index();
  poll_time = poll_clock{};
  monotonic_seconds = clock_monotonic_seconds;
  keep_reported_classes(false);
  reported.clear();
  reported_in.clear();
  unowned.clear();
}
