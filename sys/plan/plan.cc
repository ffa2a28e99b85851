#include "plan.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "address.h"
#include "burst.h"
#include "class_ids.h"
#include "control_plan.h"
#include "lists.h"
#include "shards.h"
#include "upload_plan.h"

namespace {

// An address that the rules leave out of a line that also matches a port
// (elsewhere it is written like every other address): an IPv4 entry whose
// address is written 0.0.0.0, whatever its prefix length, or an IPv6 entry
// of the address :: in any spelling.
bool wildcard(const entry_split &a) {
  return a.ipv6 ? a.any6 : std::strncmp(a.address.c_str(), "0.0.0.0", 7) == 0;
}

// The clauses of one filter line as they are gathered.
class line {
 public:
  line(filter_rule rule, unsigned int minor, const entry_split &of, std::int32_t dst_entry,
       std::int32_t src_entry) {
    step_.rule = rule;
    step_.flowid_minor = minor;
    step_.dst_entry = dst_entry;
    step_.src_entry = src_entry;
    if (of.ipv6) step_.place.protocol = ip_protocol::ipv6;
  }
  line(filter_rule rule, unsigned int minor) {
    step_.rule = rule;
    step_.flowid_minor = minor;
  }
  line &add(match_kind kind, std::string_view address) {
    step_.clauses[step_.clause_count++] = {kind, address, 0, 0, 0, 0};
    return *this;
  }
  line &add(match_kind kind, int value) {
    step_.clauses[step_.clause_count++] = {kind, {}, value, 0, 0, 0};
    return *this;
  }
  line &dst_unless_wildcard(const entry_split &d) {
    return wildcard(d) ? *this : add(match_kind::ip_dst, d.address);
  }
  line &src_unless_wildcard(const entry_split &s) {
    return wildcard(s) ? *this : add(match_kind::ip_src, s.address);
  }
  filter_step &with_mark(int mark) {
    if (mark > 0) add(match_kind::mark, mark);
    return step_;
  }

 private:
  filter_step step_;
};

std::size_t split_all(const std::vector<std::string> &entries, std::vector<entry_split> &into) {
  if (into.size() < entries.size()) into.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) split_entry(entries[i].c_str(), into[i]);
  return entries.size();
}

std::int32_t index(std::size_t i) { return static_cast<std::int32_t>(i); }

// A client with source entries alone: one line per entry, or one per port.
void source_only(const q_client &c, unsigned int minor, std::span<const entry_split> src,
                 client_filter_sink &sink) {
  for (std::size_t i = 0; i < src.size(); ++i) {
    const entry_split &s = src[i];
    if (s.ports.empty()) {
      sink.filter(line(filter_rule::source_only, minor, s, no_entry, index(i))
                      .add(match_kind::ip_src, s.address)
                      .with_mark(c.mark));
      continue;
    }
    for (int p : s.ports)
      sink.filter(line(filter_rule::source_only, minor, s, no_entry, index(i))
                      .src_unless_wildcard(s)
                      .add(match_kind::ip_sport, p)
                      .with_mark(c.mark));
  }
}

// A client with destination entries alone: the same, and the police rule
// of each entry.
void destination_only(const q_client &c, unsigned int minor, std::span<const entry_split> dst,
                      client_filter_sink &sink) {
  for (std::size_t i = 0; i < dst.size(); ++i) {
    const entry_split &d = dst[i];
    if (d.ports.empty())
      sink.filter(line(filter_rule::destination_only, minor, d, index(i), no_entry)
                      .add(match_kind::ip_dst, d.address)
                      .with_mark(c.mark));
    for (int p : d.ports)
      sink.filter(line(filter_rule::destination_only, minor, d, index(i), no_entry)
                      .dst_unless_wildcard(d)
                      .add(match_kind::ip_dport, p)
                      .with_mark(c.mark));
    // Policing (or the IFB's filter in its stead) acts only for clients
    // with destination entries alone: upload_limited() says the same.
    if (c.upload > 0) {
      police_step p{{}, d.address, c.upload, effective_burst(0, c.upload), index(i)};
      if (d.ipv6) p.place.protocol = ip_protocol::ipv6;
      sink.police(p);
    }
  }
}

// One destination entry with one source entry: every pair of their ports.
void pair(const q_client &c, unsigned int minor, const entry_split &d, std::int32_t dn,
          const entry_split &s, std::int32_t sn, client_filter_sink &sink) {
  const auto both = [&] { return line(filter_rule::both, minor, d, dn, sn); };
  if (!d.ports.empty() && !s.ports.empty()) {
    for (int dp : d.ports)
      for (int sp : s.ports)
        sink.filter(both()
                        .dst_unless_wildcard(d)
                        .add(match_kind::ip_dport, dp)
                        .src_unless_wildcard(s)
                        .add(match_kind::ip_sport, sp)
                        .with_mark(c.mark));
  } else if (!d.ports.empty()) {
    for (int dp : d.ports)
      sink.filter(both()
                      .dst_unless_wildcard(d)
                      .add(match_kind::ip_dport, dp)
                      .src_unless_wildcard(s)
                      .with_mark(c.mark));
  } else if (!s.ports.empty()) {
    for (int sp : s.ports)
      sink.filter(both()
                      .dst_unless_wildcard(d)
                      .src_unless_wildcard(s)
                      .add(match_kind::ip_sport, sp)
                      .with_mark(c.mark));
  } else {
    // No wildcard test here: without a port the line says the address.
    sink.filter(both()
                    .add(match_kind::ip_dst, d.address)
                    .add(match_kind::ip_src, s.address)
                    .with_mark(c.mark));
  }
}

// A client's filter steps as callbacks, for the callers inside the plan.
template <typename Filter, typename Police>
class sink_of final : public client_filter_sink {
 public:
  sink_of(Filter filter, Police police) : filter_(filter), police_(police) {}
  void filter(filter_step &s) override { filter_(s); }
  void police(police_step &s) override { police_(s); }

 private:
  Filter filter_;
  Police police_;
};

// The default layout: filters in file order, each u32 priority a block of
// at most filters_per_prio of them.
struct prio_blocks {
  std::uint64_t filters = 0;
  std::uint64_t police = 0;
  std::uint64_t filters6 = 0;
  std::uint64_t police6 = 0;
  static unsigned int prio_of(std::uint64_t n) {
    return static_cast<unsigned int>(1 + n / filters_per_prio);
  }
  static unsigned int prio6_of(std::uint64_t n) {
    return static_cast<unsigned int>(ipv6_first_prio + n / filters_per_prio);
  }
};

// A place the lists keep (filter_places.h): the node in its priority's
// root list, whose table the kernel names.
void kept_place(std::uint32_t at, u32_place &p) {
  p.prio = at >> 16;
  p.node = at & 0xffff;
}

// The device's default class with the file's rate (and ceiling); with
// shards, that of shard `shard`, each with the same rates.
class_step default_class(int max_burst, const shard_plan *shards, unsigned int shard) {
  class_step s{class_kind::default_class, 1, default_class_minor};
  s.rate = s.ceil = default_bandwidth / 8;
  s.burst = max_burst;
  if (shards) {
    s.major = shard_major(shard);
    s.minor = shard_default_minor(shard);
  }
  return s;
}

unsigned int shard_count(const plan_arguments &args) {
  return args.shards ? args.shards->count : 1;
}

class planner {
 public:
  planner(plan_sink &sink, const plan_arguments &args) : sink_(sink), args_(args) {}

  void run() {
    head();
    const bool filters_inline = args_.order == plan_order::client_by_client;
    tree_walk walk{*this, filters_inline};
    walk_numbered(walk);
    if (!filters_inline) {
      filter_walk filters{*this};
      walk_numbered(filters);
    }
    plan_control_filters(sink_, args_);
  }

 private:
  void head() {
    // Kept signed, so a negative class burst is written as such (it still
    // wins the unsigned comparison); burst_test.cc pins the comparison.
    const int max_burst = static_cast<int>(get_max_burst());
    if (args_.upload_ifb) sink_.step(upload_step{upload_op::check_device});
    sink_.step(progress_step{progress::deleting_old});
    sink_.step(qdisc_step{qdisc_op::delete_root});
    sink_.step(qdisc_step{qdisc_op::delete_ingress});
    if (args_.shards) sink_.step(qdisc_step{qdisc_op::delete_clsact});
    if (args_.upload_ifb) sink_.step(upload_step{upload_op::delete_device});
    sink_.step(progress_step{progress::adding_root_qdisc});
    if (args_.shards) {
      sink_.step(qdisc_step{qdisc_op::add_clsact});
      sink_.step(qdisc_step{qdisc_op::add_mq_root});
      for (unsigned int s = 0; s < args_.shards->count; ++s) {
        qdisc_step q{qdisc_op::add_shard_htb, shard_default_minor(s)};
        q.major = shard_major(s);
        q.shard = s;
        sink_.step(q);
      }
    } else {
      sink_.step(qdisc_step{qdisc_op::add_ingress});
      sink_.step(qdisc_step{qdisc_op::add_htb_root, default_class_minor});
    }
    sink_.step(progress_step{progress::adding_root_class});
    for (unsigned int s = 0; s < shard_count(args_); ++s) {
      class_step root{class_kind::root,           0,        1, args_.root_class_rate / 8,
                      args_.root_class_limit / 8, max_burst};
      if (args_.shards) root.major = shard_major(s);
      sink_.step(root);
    }
    sink_.step(progress_step{progress::adding_default});
    for (unsigned int s = 0; s < shard_count(args_); ++s) {
      const class_step d = args_.open_default ? open_default_class(max_burst, s)
                                              : default_class(max_burst, args_.shards, s);
      sink_.step(d);
      qdisc_step leaf{qdisc_op::add_leaf, d.minor, default_que, true};
      leaf.major = d.major;
      sink_.step(leaf);
    }
    if (args_.shards) {
      qdisc_step steer{qdisc_op::add_steering};
      steer.pin = args_.steer_pin;
      sink_.step(steer);
    }
    // The command line refuses the control class with shards.
    if (!args_.shards) plan_control_class(sink_, args_, max_burst, target_tree::device);
    if (args_.upload_ifb) {
      plan_upload_head(sink_, args_, max_burst);
      plan_control_class(sink_, args_, max_burst, target_tree::ifb);
    }
    sink_.step(progress_step{progress::default_done});
  }

  // As a full apply with plan_arguments::open_default first makes it:
  // with the root class's rate and ceiling, as if it were the only class.
  class_step open_default_class(int max_burst, unsigned int shard) const {
    class_step s = default_class(max_burst, args_.shards, shard);
    s.rate = args_.root_class_rate / 8;
    s.ceil = args_.root_class_limit / 8;
    return s;
  }

  // The class in list order that the walk is in, and its HTB.
  unsigned int major_of(std::size_t class_index) const {
    return args_.shards ? args_.shards->major_of_class(class_index) : 1;
  }

  // Each HTB has filter lists of its own; the police rules share the
  // device's one ingress list. Kept places are the one HTB's: a sharded
  // tree is always applied whole, its lists numbered afresh.
  void filters_of(const q_client &c, unsigned int minor, unsigned int major) {
    prio_blocks &blocks = major == 1 ? blocks_ : shard_blocks_[major - shard_major(0)];
    const bool keep = !args_.shards;
    std::size_t filter_n = 0, police_n = 0;
    auto filter = [this, &blocks, major, keep, &c, &filter_n](filter_step &f) {
      f.place.prio = f.place.protocol == ip_protocol::ipv6
                         ? prio_blocks::prio6_of(blocks.filters6++)
                         : prio_blocks::prio_of(blocks.filters++);
      f.place.qdisc = major;
      if (keep && filter_n < c.filter_places.size()) kept_place(c.filter_places[filter_n++], f.place);
      sink_.step(f);
    };
    auto police = [this, minor, keep, &c, &police_n](police_step &p) {
      p.place.prio = p.place.protocol == ip_protocol::ipv6
                         ? prio_blocks::prio6_of(blocks_.police6++)
                         : prio_blocks::prio_of(blocks_.police++);
      if (keep && police_n < c.police_places.size()) kept_place(c.police_places[police_n++], p.place);
      if (!args_.upload_ifb) {
        sink_.step(p);
        return;
      }
      filter_step f = upload_filter(minor, p.address, p.place.protocol);
      f.place.prio = p.place.prio;
      f.place.node = p.place.node;
      f.dst_entry = p.dst_entry;
      sink_.step(f);
    };
    sink_of placed{filter, police};
    plan_client_filters(c, minor, entries_, placed);
  }

  struct tree_walk {
    planner &p;
    bool filters_inline;
    std::string_view class_que{};
    std::size_t class_index = 0;
    unsigned int major = 1;

    void open_class(const q_class &q, unsigned int minor) {
      class_que = q.que;
      major = p.major_of(class_index);
      p.sink_.step(progress_step{progress::class_opened, q.name, q.que});
      class_step s{class_kind::configured,
                   1,
                   minor,
                   q.bandwidth / 8,
                   q.limit / 8,
                   effective_burst(q.burst, q.limit),
                   q.priority};
      s.major = major;
      p.sink_.step(s);
    }
    void client(const q_client &c, unsigned int class_minor, unsigned int minor) {
      p.sink_.step(progress_step{progress::client_opened, c.name});
      class_step s{class_kind::client, class_minor, minor,
                   c.bandwidth / 8,    c.limit / 8, effective_burst(c.burst, c.limit),
                   c.priority};
      s.major = major;
      p.sink_.step(s);
      const bool upload = p.args_.upload_ifb && upload_limited(c);
      if (upload) plan_upload_class(p.sink_, c, minor);
      if (filters_inline) p.filters_of(c, minor, major);
      // A client's own que stands in for its class's.
      const std::string_view que = c.que.empty() ? class_que : std::string_view(c.que);
      qdisc_step leaf{qdisc_op::add_leaf, minor, que};
      leaf.major = major;
      p.sink_.step(leaf);
      if (upload) plan_upload_leaf(p.sink_, minor, que);
    }
    void close_class(const q_class &) {
      ++class_index;
      p.sink_.step(progress_step{progress::class_closed});
    }
  };

  struct filter_walk {
    planner &p;
    std::size_t class_index = 0;
    unsigned int major = 1;
    void open_class(const q_class &, unsigned int) { major = p.major_of(class_index); }
    void client(const q_client &c, unsigned int, unsigned int minor) {
      p.filters_of(c, minor, major);
    }
    void close_class(const q_class &) { ++class_index; }
  };

  plan_sink &sink_;
  const plan_arguments &args_;
  prio_blocks blocks_;
  std::vector<prio_blocks> shard_blocks_ =
      std::vector<prio_blocks>(args_.shards ? args_.shards->count : 0);
  client_entries entries_;
};

}  // namespace

void plan_client_filters(const q_client &c, unsigned int minor, client_entries &entries,
                         client_filter_sink &sink) {
  entries.dst_count = split_all(c.dst, entries.dst);
  entries.src_count = split_all(c.src, entries.src);
  const auto dst = std::span<const entry_split>(entries.dst).first(entries.dst_count);
  const auto src = std::span<const entry_split>(entries.src).first(entries.src_count);
  if (c.dst_nr <= 0 && c.src_nr <= 0) {
    if (c.mark > 0) sink.filter(line(filter_rule::mark_only, minor).with_mark(c.mark));
  } else if (c.dst_nr <= 0) {
    source_only(c, minor, src, sink);
  } else if (c.src_nr <= 0) {
    destination_only(c, minor, dst, sink);
  } else {
    for (std::size_t i = 0; i < dst.size(); ++i)
      for (std::size_t j = 0; j < src.size(); ++j)
        // A pair of an IPv4 and an IPv6 entry matches no packet: no line.
        if (dst[i].ipv6 == src[j].ipv6) pair(c, minor, dst[i], index(i), src[j], index(j), sink);
  }
}

void write_plan(plan_sink &sink, const plan_arguments &args) { planner(sink, args).run(); }

void close_default(plan_sink &sink, const plan_arguments &args) {
  if (!args.open_default) return;
  for (unsigned int shard = 0; shard < shard_count(args); ++shard) {
    class_step s = default_class(static_cast<int>(get_max_burst()), args.shards, shard);
    s.change = true;
    sink.step(s);
  }
}

filter_counts count_filters(std::uint64_t stop_past) {
  filter_counts counts;
  client_entries entries;
  auto filters = [&](filter_step &) { ++counts.filters; };
  auto police = [&](police_step &) { ++counts.police; };
  sink_of counter{filters, police};
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      plan_client_filters(*c, 0, entries, counter);
      if (counts.filters > stop_past || counts.police > stop_past) return counts;
    }
  }
  return counts;
}
