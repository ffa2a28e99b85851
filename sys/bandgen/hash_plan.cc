#include "hash_plan.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hash_keep.h"
#include "plan.h"
#include "shards.h"

hashed_list list_of(const filter_step &f) {
  const bool ifb = f.tree == target_tree::ifb;
  if (f.place.protocol == ip_protocol::ipv6)
    return ifb ? hashed_list::police6 : hashed_list::filters6;
  return ifb ? hashed_list::police : hashed_list::filters;
}

hashed_list list_of(const police_step &p) {
  return p.place.protocol == ip_protocol::ipv6 ? hashed_list::police6 : hashed_list::police;
}

namespace {

// The first pass: what the layout needs of every filter line and police
// rule, in plan order. IPv6 lines are kept whole until every line is seen:
// their windows depend on all of them.
class key_collector final : public plan_sink {
 public:
  struct line6 {
    std::optional<hash_prefix6> dst, src;
  };
  explicit key_collector(std::size_t shards) : shard_filters(shards), shard_filters6(shards) {}
  std::vector<hash_filter> filters, police;
  std::vector<line6> filters6, police6;
  // With shards the device's filters by the shard whose HTB takes them.
  std::vector<std::vector<hash_filter>> shard_filters;
  std::vector<std::vector<line6>> shard_filters6;

  std::vector<hash_filter> &filters_of(const filter_step &f) {
    return f.place.qdisc == 1 ? filters : shard_filters[f.place.qdisc - shard_major(0)];
  }
  std::vector<line6> &filters6_of(const filter_step &f) {
    return f.place.qdisc == 1 ? filters6 : shard_filters6[f.place.qdisc - shard_major(0)];
  }

  void step(const progress_step &) override {}
  void step(const qdisc_step &) override {}
  void step(const class_step &) override {}
  void step(const u32_table_step &) override {}
  void step(const u32_link_step &) override {}
  void step(const filter_step &f) override {
    // The control filters are no client's: they stay out of the tables.
    if (f.rule == filter_rule::control) return;
    // The IFB's filters stand in for the police rules, which --upload-ifb
    // leaves out: they take the police rules' layout.
    const hashed_list list = list_of(f);
    if (f.place.protocol == ip_protocol::ipv6) {
      line6 key;
      for (std::size_t i = 0; i < f.clause_count; ++i) {
        const match_clause &c = f.clauses[i];
        if (c.kind == match_kind::ip_dst) key.dst = parse_hash_prefix6(c.address);
        if (c.kind == match_kind::ip_src) key.src = parse_hash_prefix6(c.address);
      }
      (list == hashed_list::police6 ? police6 : filters6_of(f)).push_back(key);
      return;
    }
    hash_filter key;
    for (std::size_t i = 0; i < f.clause_count; ++i) {
      const match_clause &c = f.clauses[i];
      if (c.kind == match_kind::ip_dst) key.dst = parse_hash_prefix(c.address);
      if (c.kind == match_kind::ip_src) key.src = parse_hash_prefix(c.address);
    }
    (list == hashed_list::police ? police : filters_of(f)).push_back(key);
  }
  void step(const police_step &p) override {
    if (p.place.protocol == ip_protocol::ipv6) {
      police6.push_back(line6{std::nullopt, parse_hash_prefix6(p.address)});
      return;
    }
    police.push_back(hash_filter{std::nullopt, parse_hash_prefix(p.address)});
  }
};

// How far into a window an IPv6 line must reach to be keyed there: lines
// of 16 to 23 bits stand in a /8 table's bucket (or, beside longer lines
// of their /16, are copied into the /24 networks they cover), so that a
// business /40 goes into the run of the /56 prefixes of its allocation
// rather than into a window of its own that every packet of the
// allocation would walk as well.
constexpr unsigned ipv6_min_bits = 16;

// The IPv6 lines as keys in their windows, each run's scope numbered.
class scope_numbers {
 public:
  explicit scope_numbers(std::vector<hash_prefix6> &scopes) : scopes_(scopes) {}

  void key(const std::optional<hash_prefix6> &p, unsigned window, std::optional<hash_prefix> &key,
           std::uint32_t &scope) {
    if (!p) return;
    key = window_key(*p, window, ipv6_min_bits);
    if (!key) return;
    const hash_prefix6 above = truncated(*p, window);
    // Neighbouring lines share their scope far more often than not.
    if (!last_ || scopes_[*last_ - 1] != above) {
      std::array<std::uint8_t, 17> name{};
      std::copy(above.addr.begin(), above.addr.end(), name.begin());
      name[16] = above.len;
      auto [at, added] = ids_.emplace(name, static_cast<std::uint32_t>(scopes_.size() + 1));
      if (added) scopes_.push_back(above);
      last_ = at->second;
    }
    scope = *last_;
  }

 private:
  std::vector<hash_prefix6> &scopes_;
  std::map<std::array<std::uint8_t, 17>, std::uint32_t> ids_;
  std::optional<std::uint32_t> last_;
};

std::vector<std::uint8_t> lengths_of(const std::vector<key_collector::line6> &lines, bool dst) {
  std::vector<std::uint8_t> out;
  for (const key_collector::line6 &l : lines) {
    const std::optional<hash_prefix6> &p = dst ? l.dst : l.src;
    if (p) out.push_back(p->len);
  }
  return out;
}

// The windows of one address field, widest first: the one the most common
// length asks for, then the one the most common of the lines too short for
// it asks for, and so on. A /32 among delegated /56 prefixes is hashed in a
// window of its own instead of standing in the root list.
constexpr std::size_t max_windows = 4;

std::vector<unsigned> windows_of(std::vector<std::uint8_t> lengths) {
  std::vector<unsigned> out;
  while (!lengths.empty() && out.size() < max_windows) {
    const unsigned w = choose_window(lengths);
    if (!out.empty() && w >= out.back()) break;
    out.push_back(w);
    std::erase_if(lengths, [w](std::uint8_t len) { return len >= w + ipv6_min_bits; });
  }
  return out;
}

// The widest window that keys the prefix.
unsigned window_for(const std::optional<hash_prefix6> &p, const std::vector<unsigned> &windows) {
  if (p)
    for (unsigned w : windows)
      if (window_key(*p, w, ipv6_min_bits)) return w;
  return windows.empty() ? 0 : windows.front();
}

// The most nodes an IPv6 packet visits: every root node, and below the
// root links of the runs whose scopes hold its address (a run's scope holds
// or lies apart from another's), on each field.
std::uint64_t worst6(const hash_layout6 &l) {
  const hash_layout &layout = l.layout;
  std::uint64_t worst = layout.root_lines + layout.runs;
  for (hash_field field : {hash_field::dst, hash_field::src}) {
    std::uint64_t most = 0;
    for (const hash_run &r : layout.run_costs) {
      if (r.field != field) continue;
      const hash_prefix6 &inner = l.scopes[r.scope - 1];
      std::uint64_t chain = 0;
      for (const hash_run &o : layout.run_costs) {
        if (o.field != field) continue;
        const hash_prefix6 &outer = l.scopes[o.scope - 1];
        if (outer.len <= inner.len && truncated(inner, outer.len) == outer) chain += o.cost - 1;
      }
      most = std::max(most, chain);
    }
    worst += most;
  }
  return std::min(worst, layout.worst);
}

// The kernel's root lists of the IPv6 priorities are named after the IPv4
// ones; the IPv6 tables count down from the last id, and together with the
// IPv4 ones stay within the ids a device has.
hash_limits limits6(const hash_layout &ip4) {
  hash_limits limits;
  limits.first_prio = ipv6_first_prio;
  limits.first_root = static_cast<std::uint16_t>(root_table_made(ip4.prios));
  const std::size_t used = ip4.tables.size();
  limits.last_table = static_cast<std::uint16_t>(used < last_own_table ? last_own_table - used : 0);
  return limits;
}

// How many tables the IPv6 list may have when both lists would want more
// than the device has: what the IPv4 list leaves, or the IPv6 lines' share
// of the tables, whichever is more (and no more than it wants). A file
// without IPv6 lines keeps every table for IPv4.
std::size_t ipv6_tables(std::size_t want4, std::size_t want6, std::size_t lines4,
                        std::size_t lines6) {
  const std::size_t all = hash_limits{}.last_table;
  if (want4 + want6 <= all) return want6;
  const std::size_t left = want4 < all ? all - want4 : 0;
  const std::size_t share = all * lines6 / (lines4 + lines6);
  return std::min(want6, std::max(left, share));
}

void count_down(hash_layout &l) {
  const auto flip = [](std::uint16_t &t) { t = static_cast<std::uint16_t>(first_root_table - t); };
  for (hash_table &t : l.tables) flip(t.id);
  for (hash_link &k : l.links) {
    if (!in_root(k.at)) flip(k.at.table);
    flip(k.target);
  }
  for (hash_place &c : l.copies)
    if (!in_root(c)) flip(c.table);
}

hash_layout6 plan6(const std::vector<key_collector::line6> &lines, hash_field preferred,
                   const hash_limits &limits) {
  hash_layout6 out;
  const std::vector<unsigned> dst_windows = windows_of(lengths_of(lines, true));
  const std::vector<unsigned> src_windows = windows_of(lengths_of(lines, false));
  out.window_dst = dst_windows.empty() ? 0 : dst_windows.front();
  out.window_src = src_windows.empty() ? 0 : src_windows.front();
  out.keyed_from_dst = (dst_windows.empty() ? 0 : dst_windows.back()) + ipv6_min_bits;
  out.keyed_from_src = (src_windows.empty() ? 0 : src_windows.back()) + ipv6_min_bits;
  std::vector<hash_filter> keys(lines.size());
  scope_numbers dst_scopes(out.scopes), src_scopes(out.scopes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    hash_filter &k = keys[i];
    k.dst6 = lines[i].dst;
    k.src6 = lines[i].src;
    k.dst_offset = static_cast<std::uint8_t>(window_for(lines[i].dst, dst_windows));
    k.src_offset = static_cast<std::uint8_t>(window_for(lines[i].src, src_windows));
    dst_scopes.key(lines[i].dst, k.dst_offset, k.dst, k.dst_scope);
    src_scopes.key(lines[i].src, k.src_offset, k.src, k.src_scope);
  }
  hash_limits own = limits;
  own.min_len = ipv6_min_bits;
  out.layout = plan_hash_layout(keys, preferred, own);
  count_down(out.layout);
  out.layout.worst = worst6(out);
  return out;
}

// One direction's two lists, the tables shared between them.
void plan_both(const std::vector<hash_filter> &lines4,
               const std::vector<key_collector::line6> &lines6, hash_field preferred,
               hash_layout &ip4, hash_layout6 &ip6) {
  ip4 = plan_hash_layout(lines4, preferred);
  if (lines6.empty()) {
    ip6 = plan6(lines6, preferred, limits6(ip4));
    return;
  }
  ip6 = plan6(lines6, preferred, hash_limits{});
  const std::size_t tables6 =
      ipv6_tables(ip4.tables.size(), ip6.layout.tables.size(), lines4.size(), lines6.size());
  if (ip4.tables.size() + tables6 > hash_limits{}.last_table) {
    hash_limits limits4;
    limits4.last_table = static_cast<std::uint16_t>(limits4.last_table - tables6);
    ip4 = plan_hash_layout(lines4, preferred, limits4);
  }
  ip6 = plan6(lines6, preferred, limits6(ip4));
}

u32_place u32_of(const hash_place &at, ip_protocol protocol) {
  u32_place p;
  p.protocol = protocol;
  p.prio = at.prio;
  p.table = at.table;
  p.bucket = at.bucket;
  p.node = at.node;
  if (!in_root(at)) {
    p.ht_table = at.table;
    p.ht_bucket = at.bucket;
  }
  return p;
}

// The second pass: each filter step becomes its copies at their places.
// A table and the link to it go out just before the first node that
// needs them, so the kernel makes the priorities (and names their root
// lists) in ascending order. u32 finds a table by walking the list of
// every table of the qdisc, newest first: a table made just before its
// nodes is found at once, where tables made all up front cost a walk of
// them all for each node, and the apply grows with clients times tables.
class hash_placer final : public plan_sink {
 public:
  hash_placer(plan_sink &out, const hashed_layouts &l, bool upload_ifb)
      : out_(out),
        egress_(&l.egress, nullptr, false, 1),
        ingress_(&l.ingress, nullptr, true, 1),
        egress6_(&l.egress6.layout, &l.egress6, false, ipv6_first_prio),
        ingress6_(&l.ingress6.layout, &l.ingress6, true, ipv6_first_prio),
        upload_ifb_(upload_ifb) {
    for (std::size_t s = 0; s < l.shard_egress.size(); ++s) {
      const auto qdisc = shard_major(static_cast<unsigned int>(s));
      shard_egress_.emplace_back(&l.shard_egress[s], nullptr, false, 1, qdisc);
      shard_egress6_.emplace_back(&l.shard_egress6[s].layout, &l.shard_egress6[s], false,
                                  ipv6_first_prio, qdisc);
    }
  }

  // The kernel names each priority's root table in the order the
  // priorities are made, and the hashed handles count on 800: for the
  // first IPv4 priority and so on: the IPv6 lines, in priorities of their
  // own, therefore go in a pass of their own after every IPv4 one. In that
  // pass nothing else is written.
  bool ipv6_pass = false;

  // The tables that no node of the pass needed.
  void finish() {
    for (list *l : ipv6_pass ? std::array{&egress6_, &ingress6_} : std::array{&egress_, &ingress_})
      open(*l, l->first_prio + l->layout->prios);
    for (list &l : ipv6_pass ? shard_egress6_ : shard_egress_)
      open(l, l.first_prio + l.layout->prios);
  }

  void step(const progress_step &s) override {
    if (!ipv6_pass) out_.step(s);
  }
  void step(const qdisc_step &s) override {
    if (!ipv6_pass) out_.step(s);
  }
  void step(const class_step &s) override {
    if (!ipv6_pass) out_.step(s);
  }
  void step(const u32_table_step &s) override {
    if (!ipv6_pass) out_.step(s);
  }
  void step(const u32_link_step &s) override {
    if (!ipv6_pass) out_.step(s);
  }

  void step(const upload_step &s) override {
    if (!ipv6_pass) out_.step(s);
  }

  // The IFB's filters stand in for the police rules and take their lists.
  void step(const filter_step &f) override {
    // The control filters at their own priorities, once, after the IPv6
    // lines: the kernel names their root lists after every other.
    if (f.rule == filter_rule::control) {
      if (ipv6_pass) out_.step(f);
      return;
    }
    if (f.tree == target_tree::ifb)
      place(ipv6_pass ? ingress6_ : ingress_, f);
    else if (f.place.qdisc != 1)
      place((ipv6_pass ? shard_egress6_ : shard_egress_)[f.place.qdisc - shard_major(0)], f);
    else
      place(ipv6_pass ? egress6_ : egress_, f);
  }
  void step(const police_step &p) override { place(ipv6_pass ? ingress6_ : ingress_, p); }

 private:
  struct list;

  // A line of this pass's family goes out as its copies at their places,
  // each after the tables it needs.
  template <typename Step>
  void place(list &l, const Step &s) {
    if ((s.place.protocol == ip_protocol::ipv6) != ipv6_pass) return;
    Step copy = s;
    for (const hash_place &at : l.next()) {
      open(l, at.prio);
      make(l, at);
      copy.place = u32_of(at, s.place.protocol);
      copy.place.qdisc = s.place.qdisc;
      out_.step(copy);
    }
  }

  struct list {
    list(const hash_layout *layout, const hash_layout6 *ipv6, bool ingress,
         std::uint32_t first_prio, unsigned int qdisc = 1)
        : layout(layout),
          ipv6(ipv6),
          ingress(ingress),
          first_prio(first_prio),
          qdisc(qdisc),
          prio(first_prio - 1) {
      for (std::size_t i = 0; i < layout->links.size(); ++i) {
        const std::uint16_t target = layout->links[i].target;
        if (link_to.size() <= target) link_to.resize(target + 1u, 0);
        link_to[target] = i;
      }
      made.assign(link_to.size(), false);
    }

    const hash_layout *layout;
    const hash_layout6 *ipv6;  // null for an IPv4 list
    bool ingress;
    std::uint32_t first_prio;
    unsigned int qdisc;  // the HTB of an egress list
    std::size_t line = 0, table = 0;
    std::uint32_t prio;
    // By table id: the one link into the table, and whether the table
    // has gone out.
    std::vector<std::size_t> link_to;
    std::vector<bool> made;

    std::span<const hash_place> next() { return layout->places(line++); }
    ip_protocol protocol() const { return ipv6 ? ip_protocol::ipv6 : ip_protocol::ip; }
  };

  // Tables of the priorities before `prio` that no node needed still go
  // out before the next priority is made.
  void open(list &l, std::uint32_t prio) {
    while (l.prio < prio) {
      const std::vector<hash_table> &tables = l.layout->tables;
      for (; l.table < tables.size() && tables[l.table].prio <= l.prio; ++l.table)
        make(l, hash_place{tables[l.table].prio, tables[l.table].id, 0, 0});
      ++l.prio;
    }
  }

  // The table, then the table the link into it stands in (and so on up),
  // then that link: the kernel takes a link only between tables that are
  // there.
  void make(list &l, const hash_place &at) {
    if (in_root(at) || l.made[at.table]) return;
    l.made[at.table] = true;
    const hash_link &k = l.layout->links[l.link_to[at.table]];
    u32_table_step t{l.ingress, l.protocol(), at.prio, at.table, 256};
    t.qdisc = l.qdisc;
    put(l, t);
    make(l, k.at);
    link(l, k);
  }

  void link(const list &l, const hash_link &k) {
    u32_link_step s;
    s.ingress = l.ingress;
    s.place = u32_of(k.at, l.protocol());
    s.place.qdisc = l.qdisc;
    s.field = k.field == hash_field::dst ? match_kind::ip_dst : match_kind::ip_src;
    s.target = k.target;
    if (l.ipv6) {
      const bool dst = k.field == hash_field::dst;
      // A scope is the address bits before its window.
      const hash_prefix6 &scope = l.ipv6->scopes[k.scope - 1];
      const unsigned window = scope.len;
      // A run's root link sends on only the packets of its scope.
      prefix_ = k.match  ? prefix6_text(widened(scope, *k.match))
                : window ? prefix6_text(scope)
                         : std::string();
      const unsigned byte = window / 8 + k.octet - 1u;
      s.hash_mask = ip6_byte_mask(byte);
      s.hash_offset = ip6_word_offset(dst, byte);
    } else {
      prefix_ = k.match ? prefix_text(*k.match) : std::string();
      s.hash_mask = octet_mask(k.octet);
      s.hash_offset = field_offset(k.field);
    }
    s.prefix = prefix_;
    put(l, s);
  }

  // With --upload-ifb the police rules' lists are the IFB's filter
  // lists: their tables and links go to the IFB's HTB root.
  template <typename Step>
  void put(const list &l, Step s) {
    if (upload_ifb_ && l.ingress) {
      s.ingress = false;
      s.tree = target_tree::ifb;
    }
    out_.step(s);
  }

  plan_sink &out_;
  list egress_, ingress_, egress6_, ingress6_;
  std::vector<list> shard_egress_, shard_egress6_;
  const bool upload_ifb_;
  std::string prefix_;
};

}  // namespace

hashed_layouts plan_hashed_layouts(bool upload_ifb, const shard_plan *shards,
                                   kept_tables *tables) {
  key_collector keys(shards ? shards->count : 0);
  plan_arguments args{0, 0, plan_order::tree_then_filters, upload_ifb};
  args.shards = shards;
  write_plan(keys, args);
  hashed_layouts out;
  out.filters = keys.filters.size() + keys.filters6.size();
  out.police = keys.police.size() + keys.police6.size();
  plan_both(keys.filters, keys.filters6, hash_field::dst, out.egress, out.egress6);
  out.shard_egress.resize(keys.shard_filters.size());
  out.shard_egress6.resize(keys.shard_filters.size());
  for (std::size_t s = 0; s < keys.shard_filters.size(); ++s) {
    out.filters += keys.shard_filters[s].size() + keys.shard_filters6[s].size();
    plan_both(keys.shard_filters[s], keys.shard_filters6[s], hash_field::dst, out.shard_egress[s],
              out.shard_egress6[s]);
  }
  plan_both(keys.police, keys.police6, hash_field::src, out.ingress, out.ingress6);
  if (tables) {
    kept_tables next;
    keep_table_ids(out.egress, out.egress6, "egress", "egress6", *tables, next);
    keep_table_ids(out.ingress, out.ingress6, "ingress", "ingress6", *tables, next);
    // Each shard's HTB is a qdisc of its own, with table ids of its own.
    for (std::size_t s = 0; s < out.shard_egress.size(); ++s) {
      const std::string name = "shard" + std::to_string(s) + "-egress";
      keep_table_ids(out.shard_egress[s], out.shard_egress6[s], name.c_str(),
                     (name + "6").c_str(), *tables, next);
    }
    *tables = std::move(next);
  }
  return out;
}

void write_hashed_plan(plan_sink &sink, const hashed_layouts &layouts, const plan_arguments &args) {
  hash_placer placer(sink, layouts, args.upload_ifb);
  write_plan(placer, args);
  placer.finish();
  placer.ipv6_pass = true;
  write_plan(placer, args);
  placer.finish();
}

void write_hashed_plan(plan_sink &sink, const plan_arguments &args) {
  write_hashed_plan(sink, plan_hashed_layouts(args.upload_ifb, args.shards, args.tables), args);
}
