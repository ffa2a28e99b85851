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

// What one poll carries from one dump to the next (a class_consumer's
// data): the HTB whose classes the dump being read credits, the shards'
// HTBs that the root's dump named as mq's classes' leaves, and the sum of
// the shards' default classes.
struct poll_state {
  int major = 1;
  bool sharded = false;
  std::vector<std::uint32_t> shard_qdiscs;
  unsigned long long default_sent = 0;
  unsigned int default_pkts = 0;
};

// Records by minor number, which is device-wide whatever HTB holds the
// class (1:, or with shards each shard's). Kernel minors are 16 bits, so the
// index never holds more than 65536 slots whatever the configuration says.
std::vector<_bandview *> classes_index;
// The histories a poll credits, by minor: the records' own (the index
// itself) unless another device's collection is active.
std::vector<_bandview *> credited;
// The parent minor (under major 1) that the file gives each indexed class.
std::vector<unsigned int> parent_index;
// On the IFB a client hangs off the root class, or with bandgen
// --upload-classes off its class's upload class: either parent fits.
bool root_parent_fits = false;
std::vector<misfit> misfit_list;
poll_clock poll_time;

// With shards each has a default class (shard_default_minor) of its own:
// the screen shows their sum as the default class's, the machine-readable
// outputs each as the kernel names it.
struct shard_default {
  _bandview qs{};
  reported_figures figures{};
  std::uint32_t reported_in = 0;
};
struct shard_defaults_state {
  std::vector<shard_default> by_shard;
  // The shards of the last complete poll; 0 for one HTB.
  std::size_t shards = 0;
} shard_defaults_live;
// The HTB each indexed minor was last reported under: 1:, or a shard's
// (0 where it never was).
std::vector<std::uint8_t> class_majors;

void index_minor(unsigned int minor, _bandview *qs, unsigned int parent) {
  if (minor > 0xFFFF) {
    return;
  }
  if (classes_index.size() <= static_cast<std::size_t>(minor)) {
    classes_index.resize(minor + 1);
    parent_index.resize(minor + 1);
    class_majors.resize(minor + 1);
  }
  classes_index[minor] = qs;
  parent_index[minor] = parent;
}

// A shard's default class: the default section's, which the file does
// not number but for the first shard's minor.
bool is_shard_default(const poll_state &p, int major, int minor) {
  return p.sharded && major == p.major && major >= static_cast<int>(shard_major(0)) &&
         minor == static_cast<int>(
                      shard_default_minor(static_cast<unsigned int>(major) - shard_major(0)));
}

// The root class 1:1 and other qdiscs' classes are no entry's to check.
bool fits(const poll_state &p, const _qclass &qc) {
  const int minor = qc.class_id[1];
  if (qc.class_id[0] != p.major || minor <= 1 || minor > 0xFFFF) {
    return true;
  }
  const bool indexed =
      static_cast<std::size_t>(minor) < classes_index.size() && classes_index[minor];
  const unsigned int expected = indexed ? parent_index[minor] : 0;
  // A message that names no parent is taken at its id.
  const bool no_parent = qc.parent_id[0] == 0 && qc.parent_id[1] == 0;
  const auto parent = static_cast<unsigned int>(qc.parent_id[1]);
  if (indexed && (no_parent || (qc.parent_id[0] == p.major &&
                                (parent == expected || (root_parent_fits && parent == 1))))) {
    return true;
  }
  misfit_list.push_back({static_cast<unsigned int>(qc.class_id[0]),
                         static_cast<unsigned int>(minor),
                         static_cast<unsigned int>(qc.parent_id[0]),
                         static_cast<unsigned int>(qc.parent_id[1]), expected});
  return false;
}

constexpr const char *misfit_parent_format =
    "bandview: warning: class %x:0x%x has parent %x:0x%x in the kernel, %x:0x%x in the file: not "
    "credited\n";
constexpr const char *misfit_unknown_format =
    "bandview: warning: class %x:0x%x is in the kernel's tree but not in the file: not credited\n";
constexpr const char *misfit_more_format =
    "bandview: warning: and %zu more classes that do not fit the file\n";
constexpr std::size_t misfits_told = 5;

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

void remember(const poll_state &p, const _qclass &qc) {
  const int minor = qc.class_id[1];
  if (qc.class_id[0] == p.major && minor >= 0 &&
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
  class_majors.clear();
  root_parent_fits = upload;
  index_minor(default_class_minor, &default_class.qs, 1);
  index_minor(control_class_minor, &control_class.qs, 1);
  struct indexer {
    void open_class(q_class &q, unsigned int minor) { index_minor(minor, &q.qs, 1); }
    void client(q_client &c, unsigned int class_minor, unsigned int minor) {
      index_minor(minor, &c.qs, class_minor);
    }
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
  parent_index.clear();
  parent_index.shrink_to_fit();
  class_majors.clear();
  class_majors.shrink_to_fit();
}

const std::vector<misfit> &misfits() { return misfit_list; }

std::string misfit_warning(const std::vector<misfit> &m) {
  std::string text;
  for (std::size_t i = 0; i < m.size() && i < misfits_told; ++i) {
    const misfit &f = m[i];
    text += f.expected_parent ? format(misfit_parent_format, f.major, f.minor, f.parent_major,
                                       f.parent_minor, f.major, f.expected_parent)
                              : format(misfit_unknown_format, f.major, f.minor);
  }
  if (m.size() > misfits_told) text += format(misfit_more_format, m.size() - misfits_told);
  return text;
}

void begin_poll() { poll_time.begin_poll(); }

namespace {

// Credits one class's counters to the history that owns its minor.
void credit_counts(const poll_state &p, int id0, int id1, unsigned long long sent,
                   unsigned int pkts) {
  const double seconds = poll_time.seconds();
  if (id0 != p.major || id1 < 0 || static_cast<std::size_t>(id1) >= credited.size()) {
    return;
  }
  _bandview *qs = credited[id1];
  if (!qs) {
    return;
  }
  if (qs == &control_class.qs) control_class.seen = true;
  if (static_cast<std::size_t>(id1) < class_majors.size())
    class_majors[id1] = static_cast<std::uint8_t>(id0);
  credit_record(*qs, counter, first != 0, sent, pkts, seconds);
}

// A shard's default class: its own history and figures, and its share of
// the sum that the default class's history takes once every shard is read.
void credit_shard_default(poll_state &p, const _qclass &qc) {
  const std::size_t shard = static_cast<std::size_t>(p.major) - shard_major(0);
  std::vector<shard_default> &by_shard = shard_defaults_live.by_shard;
  if (by_shard.size() <= shard) by_shard.resize(shard + 1);
  shard_default &d = by_shard[shard];
  credit_record(d.qs, counter, first != 0, qc.st.bytes, qc.st.packets, poll_time.seconds());
  p.default_sent += qc.st.bytes;
  p.default_pkts += qc.st.packets;
  if (keep_reported) {
    d.figures = figures_of(qc);
    d.reported_in = dump_number;
  }
}

}  // namespace

void update_classes_list(int id0, int id1, unsigned long long sent, unsigned int pkts) {
  credit_counts(poll_state{}, id0, id1, sent, pkts);
}

void credit_class(const _qclass &qc, void *data) {
  poll_state &p = *static_cast<poll_state *>(data);
  if (!qc.htb) {
    // mq's class of a transmit queue: its leaf is a shard's HTB, if any.
    const auto leaf = static_cast<unsigned int>(qc.leaf[1]);
    if (qc.class_id[0] == 1 && leaf >= shard_major(0) && leaf <= shard_major(max_shards - 1))
      p.shard_qdiscs.push_back(leaf << 16);
    if (keep_reported) unowned.push_back({{qc.class_id[0], qc.class_id[1]}, figures_of(qc)});
    return;
  }
  if (is_shard_default(p, qc.class_id[0], qc.class_id[1])) {
    credit_shard_default(p, qc);
    return;
  }
  if (!fits(p, qc)) {
    if (keep_reported) {
      unowned.push_back({{qc.class_id[0], qc.class_id[1]}, figures_of(qc)});
    }
    return;
  }
  credit_counts(p, qc.class_id[0], qc.class_id[1], qc.st.bytes, qc.st.packets);
  if (keep_reported) {
    remember(p, qc);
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
  // The parent each indexed class has there: the file's, and for a client
  // the root too, since the IFB device's tree (bandgen --upload-ifb) is
  // flat unless bandgen --upload-classes gave it the file's classes.
  std::vector<unsigned int> parents;
  bool root_parent_fits = true;
  // Found in its polls; only the interface's are told.
  std::vector<misfit> misfits;
  std::vector<std::uint8_t> majors;
  shard_defaults_state shard_defaults;
};

device_collection::device_collection() : state_(std::make_unique<state>()) {
  state_->histories.resize(classes_index.size());
  state_->credited.resize(classes_index.size());
  state_->parents = parent_index;
  state_->majors.resize(classes_index.size());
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
  std::swap(s.root_parent_fits, root_parent_fits);
  std::swap(s.misfits, misfit_list);
  std::swap(s.majors, class_majors);
  std::swap(s.shard_defaults, shard_defaults_live);
}

void keep_reported_classes(bool on) { keep_reported = on; }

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

int class_major(int minor) {
  const bool known = minor >= 0 && static_cast<std::size_t>(minor) < class_majors.size() &&
                     class_majors[minor] != 0;
  return known ? class_majors[minor] : 1;
}

std::vector<shard_default_record> shard_defaults() {
  std::vector<shard_default_record> out;
  const std::vector<shard_default> &by_shard = shard_defaults_live.by_shard;
  for (unsigned int s = 0; s < shard_defaults_live.shards && s < by_shard.size(); ++s) {
    const shard_default &d = by_shard[s];
    out.push_back({static_cast<int>(shard_major(s)), static_cast<int>(shard_default_minor(s)),
                   &d.qs, d.reported_in == dump_number ? &d.figures : nullptr});
  }
  return out;
}

int credit_replies(const void *buf, std::size_t len, unsigned seq, unsigned portid) {
  poll_state one_htb;
  class_consumer crediting{credit_class, &one_htb, keep_reported};
  return feed_replies(buf, len, seq, portid, get_class, &crediting);
}

int poll_classes(const class_dump &dump) {
  begin_dump();
  // The records take the root qdisc's classes only: those are all the
  // dump needs. Under mq, one dump per shard's HTB; the clock starts with
  // the first.
  poll_state p;
  class_consumer crediting{credit_class, &p, keep_reported};
  if (dump(root_qdisc_handle, get_class, &crediting, begin_poll) < 0) {
    return 1;
  }
  p.sharded = !p.shard_qdiscs.empty();
  for (const std::uint32_t qdisc : std::vector<std::uint32_t>(p.shard_qdiscs)) {
    p.major = static_cast<int>(qdisc >> 16);
    if (dump(qdisc, get_class, &crediting, nullptr) < 0) {
      return 1;
    }
  }
  shard_defaults_live.shards = p.shard_qdiscs.size();
  // The default class's history as the polls credit it (another device's
  // while its collection is active).
  if (p.sharded && default_class_minor < credited.size() && credited[default_class_minor]) {
    credit_record(*credited[default_class_minor], counter, first != 0, p.default_sent,
                  p.default_pkts, poll_time.seconds());
  }
  counter = (counter + 1) % history_slots;
  return 0;
}

int qclass_list(const char *dev) {
  const unsigned ifindex = if_nametoindex(dev);
  if (ifindex == 0) {
    std::fprintf(stderr, "Cannot find device \"%s\"\n", dev);
    return 1;
  }
  return poll_classes(
      [ifindex](std::uint32_t qdisc, mnl_cb_t on_message, void *data, void (*sent)()) {
        return dump_classes(ifindex, qdisc, on_message, data, sent);
      });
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
  shard_defaults_live = {};
}
