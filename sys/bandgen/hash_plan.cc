#include "hash_plan.h"

#include <memory>
#include <vector>

#include "batch.h"
#include "plan.h"
#include "script.h"
#include "upload_ifb.h"

namespace {

constexpr const char *note_format =
    "bandgen: %llu of %llu filter lines and %llu of %llu police lines are not hashed; a packet "
    "may visit up to %llu u32 nodes on the way out and %llu on the way in\n";

// The first pass: what the layout needs of every filter line and police
// rule, in plan order.
class key_collector final : public plan_sink {
 public:
  std::vector<hash_filter> filters, police;

  void step(const progress_step &) override {}
  void step(const qdisc_step &) override {}
  void step(const class_step &) override {}
  void step(const u32_table_step &) override {}
  void step(const u32_link_step &) override {}
  // IPv6 lines keep the linear lists of their own priorities: the tables
  // hash IPv4 addresses.
  void step(const filter_step &f) override {
    if (f.place.protocol == ip_protocol::ipv6) return;
    hash_filter key;
    for (std::size_t i = 0; i < f.clause_count; ++i) {
      const match_clause &c = f.clauses[i];
      if (c.kind == match_kind::ip_dst) key.dst = parse_hash_prefix(c.address);
      if (c.kind == match_kind::ip_src) key.src = parse_hash_prefix(c.address);
    }
    filters.push_back(key);
  }
  void step(const police_step &p) override {
    if (p.place.protocol == ip_protocol::ipv6) return;
    police.push_back(hash_filter{std::nullopt, parse_hash_prefix(p.address)});
  }
  // The IFB's filters stand in for the IPv4 police rules, which
  // --upload-ifb leaves out: they take the police rules' layout.
  void step(const upload_step &s) override {
    if (s.op == upload_op::filter)
      police.push_back(hash_filter{std::nullopt, parse_hash_prefix(s.address)});
  }
};

u32_place u32_of(const hash_place &at) {
  u32_place p;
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

// The second pass: each filter step becomes its copies at their places,
// and each priority's tables and links go out just before its first
// filter, so the kernel makes the priorities (and names their root lists)
// in ascending order.
class hash_placer final : public plan_sink {
 public:
  hash_placer(plan_sink &out, const hash_layout &egress, const hash_layout &ingress,
              bool upload_ifb)
      : out_(out), egress_{&egress, false}, ingress_{&ingress, true}, upload_ifb_(upload_ifb) {}

  // The kernel names each priority's root table in the order the
  // priorities are made, and the hashed handles count on 800: for the
  // first IPv4 priority and so on: the IPv6 lines, in their own linear
  // priorities, therefore go in a pass of their own after every IPv4 one.
  // In that pass nothing else is written.
  bool ipv6_pass = false;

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

  void step(const filter_step &f) override {
    if ((f.place.protocol == ip_protocol::ipv6) != ipv6_pass) return;
    if (ipv6_pass) {
      out_.step(f);
      return;
    }
    filter_step copy = f;
    for (const hash_place &at : egress_.next()) {
      open(egress_, at.prio);
      copy.place = u32_of(at);
      out_.step(copy);
    }
  }

  void step(const police_step &p) override {
    if ((p.place.protocol == ip_protocol::ipv6) != ipv6_pass) return;
    if (ipv6_pass) {
      out_.step(p);
      return;
    }
    police_step copy = p;
    for (const hash_place &at : ingress_.next()) {
      open(ingress_, at.prio);
      copy.place = u32_of(at);
      out_.step(copy);
    }
  }

  void step(const upload_step &s) override {
    if (ipv6_pass) return;
    if (s.op != upload_op::filter) {
      out_.step(s);
      return;
    }
    upload_step copy = s;
    for (const hash_place &at : ingress_.next()) {
      open(ingress_, at.prio);
      copy.place = u32_of(at);
      out_.step(copy);
    }
  }

 private:
  struct list {
    const hash_layout *layout;
    bool ingress;
    std::size_t line = 0, table = 0, link = 0;
    std::uint32_t prio = 0;

    std::span<const hash_place> next() { return layout->places(line++); }
  };

  void open(list &l, std::uint32_t prio) {
    while (l.prio < prio) {
      ++l.prio;
      const std::vector<hash_table> &tables = l.layout->tables;
      for (; l.table < tables.size() && tables[l.table].prio == l.prio; ++l.table)
        put(l, u32_table_step{l.ingress, l.prio, tables[l.table].id, 256});
      const std::vector<hash_link> &links = l.layout->links;
      for (; l.link < links.size() && links[l.link].at.prio == l.prio; ++l.link)
        link(l, links[l.link]);
    }
  }

  void link(const list &l, const hash_link &k) {
    prefix_ = k.match ? prefix_text(*k.match) : std::string();
    u32_link_step s;
    s.ingress = l.ingress;
    s.place = u32_of(k.at);
    s.field = k.field == hash_field::dst ? match_kind::ip_dst : match_kind::ip_src;
    s.prefix = prefix_;
    s.hash_mask = octet_mask(k.octet);
    s.hash_offset = field_offset(k.field);
    s.target = k.target;
    put(l, s);
  }

  // With --upload-ifb the IPv4 police rules' list is the IFB's filter
  // list: its tables and links go to the IFB.
  template <typename Step>
  void put(const list &l, const Step &s) {
    if (upload_ifb_ && &l == &ingress_)
      out_.step(upload_u32(s));
    else
      out_.step(s);
  }

  plan_sink &out_;
  list egress_, ingress_;
  const bool upload_ifb_;
  std::string prefix_;
};

}  // namespace

hashed_layouts plan_hashed_layouts(bool upload_ifb) {
  key_collector keys;
  write_plan(keys, {0, 0, plan_order::tree_then_filters, upload_ifb});
  hashed_layouts out;
  out.filters = keys.filters.size();
  out.police = keys.police.size();
  out.egress = plan_hash_layout(keys.filters, hash_field::dst);
  out.ingress = plan_hash_layout(keys.police, hash_field::src);
  return out;
}

std::string hashed_note(const hashed_layouts &s) {
  const hash_layout &out = s.egress, &in = s.ingress;
  if ((out.linear == 0 || out.worst <= quiet_worst) && (in.linear == 0 || in.worst <= quiet_worst))
    return {};
  using ull = unsigned long long;
  const int size = std::snprintf(nullptr, 0, note_format, ull{out.linear}, ull{s.filters},
                                 ull{in.linear}, ull{s.police}, ull{out.worst}, ull{in.worst});
  std::string text(static_cast<std::size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, note_format, ull{out.linear}, ull{s.filters},
                ull{in.linear}, ull{s.police}, ull{out.worst}, ull{in.worst});
  return text;
}

namespace {

void place_hashed(plan_sink &sink, const hashed_layouts &layouts, const plan_arguments &args) {
  hash_placer placer(sink, layouts.egress, layouts.ingress, args.upload_ifb);
  write_plan(placer, args);
  placer.ipv6_pass = true;
  write_plan(placer, args);
}

}  // namespace

void write_hashed_plan(plan_sink &sink, const plan_arguments &args) {
  place_hashed(sink, plan_hashed_layouts(args.upload_ifb), args);
}

unsigned int write_hashed(FILE *out, FILE *note, const char *dev, unsigned int root_class_rate,
                          unsigned int root_class_limit, bool batch, bool upload_ifb) {
  const hashed_layouts layouts = plan_hashed_layouts(upload_ifb);
  const std::string text = hashed_note(layouts);
  if (!text.empty()) std::fputs(text.c_str(), note);
  const plan_arguments args{root_class_rate, root_class_limit, plan_order::tree_then_filters,
                            upload_ifb};
  if (upload_ifb && batch)
    write_upload_batch_prelude(out, dev);
  else if (upload_ifb)
    write_upload_script_prelude(out, dev);
  else if (!batch)
    write_script_prelude(out, dev);
  const std::unique_ptr<plan_sink> renderer =
      batch ? make_batch_renderer(out, dev) : make_script_renderer(out);
  place_hashed(*renderer, layouts, args);
  return 0;
}
