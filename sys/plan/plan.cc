#include "plan.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "address.h"
#include "burst.h"
#include "class_ids.h"
#include "lists.h"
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
  line(filter_rule rule, unsigned int minor, const entry_split &of) {
    step_.rule = rule;
    step_.flowid_minor = minor;
    if (of.ipv6) step_.place.protocol = ip_protocol::ipv6;
  }
  line(filter_rule rule, unsigned int minor) {
    step_.rule = rule;
    step_.flowid_minor = minor;
  }
  line &add(match_kind kind, std::string_view address) {
    step_.clauses[step_.clause_count++] = {kind, address, 0};
    return *this;
  }
  line &add(match_kind kind, int value) {
    step_.clauses[step_.clause_count++] = {kind, {}, value};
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

// The entries of the client being planned, split once. The storage is
// kept from client to client for its capacity only.
struct split_entries {
  std::vector<entry_split> dst, src;
  std::size_t dst_count = 0, src_count = 0;

  void split(const q_client &c) {
    dst_count = split_all(c.dst, dst);
    src_count = split_all(c.src, src);
  }
  static std::size_t split_all(const std::vector<std::string> &entries,
                               std::vector<entry_split> &into) {
    if (into.size() < entries.size()) into.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) split_entry(entries[i].c_str(), into[i]);
    return entries.size();
  }
};

// The filter rules of one client, its entries split once. Steps go to the
// callbacks in line order: filter(filter_step &) and
// police(address, ipv6, rate, burst).
template <typename Filter, typename Police>
void client_filters(const q_client &c, unsigned int minor, split_entries &split, Filter &&filter,
                    Police &&police) {
  split.split(c);
  const auto dst = std::span(split.dst).first(split.dst_count);
  const auto src = std::span(split.src).first(split.src_count);
  const int mark = c.mark;

  if (c.dst_nr <= 0 && c.src_nr <= 0) {
    if (mark > 0) filter(line(filter_rule::mark_only, minor).with_mark(mark));
    return;
  }
  if (c.dst_nr <= 0) {
    for (const entry_split &s : src) {
      if (s.ports.empty()) {
        filter(line(filter_rule::source_only, minor, s)
                   .add(match_kind::ip_src, s.address)
                   .with_mark(mark));
        continue;
      }
      for (int p : s.ports)
        filter(line(filter_rule::source_only, minor, s)
                   .src_unless_wildcard(s)
                   .add(match_kind::ip_sport, p)
                   .with_mark(mark));
    }
    return;
  }
  if (c.src_nr <= 0) {
    for (const entry_split &d : dst) {
      if (d.ports.empty())
        filter(line(filter_rule::destination_only, minor, d)
                   .add(match_kind::ip_dst, d.address)
                   .with_mark(mark));
      for (int p : d.ports)
        filter(line(filter_rule::destination_only, minor, d)
                   .dst_unless_wildcard(d)
                   .add(match_kind::ip_dport, p)
                   .with_mark(mark));
      // Policing (or the IFB's filter in its stead) acts only for clients
      // with destination entries alone: upload_limited() says the same.
      if (c.upload > 0) police(d.address, d.ipv6, c.upload, effective_burst(0, c.upload));
    }
    return;
  }
  for (const entry_split &d : dst) {
    for (const entry_split &s : src) {
      // A pair of an IPv4 and an IPv6 entry matches no packet: no line.
      if (d.ipv6 != s.ipv6) continue;
      if (!d.ports.empty() && !s.ports.empty()) {
        for (int dp : d.ports)
          for (int sp : s.ports)
            filter(line(filter_rule::both, minor, d)
                       .dst_unless_wildcard(d)
                       .add(match_kind::ip_dport, dp)
                       .src_unless_wildcard(s)
                       .add(match_kind::ip_sport, sp)
                       .with_mark(mark));
      } else if (!d.ports.empty()) {
        for (int dp : d.ports)
          filter(line(filter_rule::both, minor, d)
                     .dst_unless_wildcard(d)
                     .add(match_kind::ip_dport, dp)
                     .src_unless_wildcard(s)
                     .with_mark(mark));
      } else if (!s.ports.empty()) {
        for (int sp : s.ports)
          filter(line(filter_rule::both, minor, d)
                     .dst_unless_wildcard(d)
                     .src_unless_wildcard(s)
                     .add(match_kind::ip_sport, sp)
                     .with_mark(mark));
      } else {
        // No wildcard test here: without a port the line says the address.
        filter(line(filter_rule::both, minor, d)
                   .add(match_kind::ip_dst, d.address)
                   .add(match_kind::ip_src, s.address)
                   .with_mark(mark));
      }
    }
  }
}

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

// The device's default class with the file's rate (and ceiling).
class_step default_class(int max_burst) {
  class_step s{class_kind::default_class, 1, default_class_minor};
  s.rate = s.ceil = default_bandwidth / 8;
  s.burst = max_burst;
  return s;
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
    if (args_.upload_ifb) sink_.step(upload_step{upload_op::delete_device});
    sink_.step(progress_step{progress::adding_root_qdisc});
    sink_.step(qdisc_step{qdisc_op::add_ingress});
    sink_.step(qdisc_step{qdisc_op::add_htb_root, default_class_minor});
    sink_.step(progress_step{progress::adding_root_class});
    sink_.step(class_step{class_kind::root, 0, 1, args_.root_class_rate / 8,
                          args_.root_class_limit / 8, max_burst});
    sink_.step(progress_step{progress::adding_default});
    sink_.step(args_.open_default ? open_default_class(max_burst) : default_class(max_burst));
    sink_.step(qdisc_step{qdisc_op::add_leaf, default_class_minor, default_que, true});
    if (args_.upload_ifb) plan_upload_head(sink_, args_, max_burst);
    sink_.step(progress_step{progress::default_done});
  }

  // As a full apply with plan_arguments::open_default first makes it:
  // with the root class's rate and ceiling, as if it were the only class.
  class_step open_default_class(int max_burst) const {
    class_step s = default_class(max_burst);
    s.rate = args_.root_class_rate / 8;
    s.ceil = args_.root_class_limit / 8;
    return s;
  }

  void filters_of(const q_client &c, unsigned int minor) {
    client_filters(
        c, minor, split_,
        [this](filter_step &f) {
          f.place.prio = f.place.protocol == ip_protocol::ipv6
                             ? prio_blocks::prio6_of(blocks_.filters6++)
                             : prio_blocks::prio_of(blocks_.filters++);
          sink_.step(f);
        },
        [this, minor](std::string_view address, bool ipv6, int rate, int burst) {
          if (args_.upload_ifb) {
            filter_step f =
                upload_filter(minor, address, ipv6 ? ip_protocol::ipv6 : ip_protocol::ip);
            f.place.prio = ipv6 ? prio_blocks::prio6_of(blocks_.police6++)
                                : prio_blocks::prio_of(blocks_.police++);
            sink_.step(f);
            return;
          }
          police_step p{{}, address, rate, burst};
          if (ipv6) {
            p.place.protocol = ip_protocol::ipv6;
            p.place.prio = prio_blocks::prio6_of(blocks_.police6++);
          } else {
            p.place.prio = prio_blocks::prio_of(blocks_.police++);
          }
          sink_.step(p);
        });
  }

  struct tree_walk {
    planner &p;
    bool filters_inline;
    std::string_view class_que{};

    void open_class(const q_class &q, unsigned int minor) {
      class_que = q.que;
      p.sink_.step(progress_step{progress::class_opened, q.name, q.que});
      p.sink_.step(class_step{class_kind::configured, 1, minor, q.bandwidth / 8, q.limit / 8,
                              effective_burst(q.burst, q.limit), q.priority});
    }
    void client(const q_client &c, unsigned int class_minor, unsigned int minor) {
      p.sink_.step(progress_step{progress::client_opened, c.name});
      p.sink_.step(class_step{class_kind::client, class_minor, minor, c.bandwidth / 8, c.limit / 8,
                              effective_burst(c.burst, c.limit), c.priority});
      const bool upload = p.args_.upload_ifb && upload_limited(c);
      if (upload) plan_upload_class(p.sink_, c, minor);
      if (filters_inline) p.filters_of(c, minor);
      p.sink_.step(qdisc_step{qdisc_op::add_leaf, minor, class_que});
      if (upload) plan_upload_leaf(p.sink_, minor, class_que);
    }
    void close_class(const q_class &) { p.sink_.step(progress_step{progress::class_closed}); }
  };

  struct filter_walk {
    planner &p;
    void open_class(const q_class &, unsigned int) {}
    void client(const q_client &c, unsigned int, unsigned int minor) { p.filters_of(c, minor); }
    void close_class(const q_class &) {}
  };

  plan_sink &sink_;
  const plan_arguments &args_;
  prio_blocks blocks_;
  split_entries split_;
};

}  // namespace

void write_plan(plan_sink &sink, const plan_arguments &args) { planner(sink, args).run(); }

void close_default(plan_sink &sink, const plan_arguments &args) {
  if (!args.open_default) return;
  class_step s = default_class(static_cast<int>(get_max_burst()));
  s.change = true;
  sink.step(s);
}

filter_counts count_filters(std::uint64_t stop_past) {
  filter_counts counts;
  split_entries split;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      client_filters(
          *c, 0, split, [&](filter_step &) { ++counts.filters; },
          [&](std::string_view, bool, int, int) { ++counts.police; });
      if (counts.filters > stop_past || counts.police > stop_past) return counts;
    }
  }
  return counts;
}
