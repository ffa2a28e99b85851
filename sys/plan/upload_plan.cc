#include "upload_plan.h"

#include <algorithm>
#include <cstdint>

#include "burst.h"
#include "class_ids.h"
#include "lists.h"

bool upload_limited(const q_client &c) { return c.upload > 0 && c.dst_nr > 0 && c.src_nr <= 0; }

int upload_ceiling(const q_client &c) { return c.upload_ceil > 0 ? c.upload_ceil : c.upload; }

bool upload_ipv6() {
  for (const q_class *q = classes_list.get(); q; q = q->next.get())
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      if (!upload_limited(*c)) continue;
      // An IPv4 entry, ports and all, has no colon.
      for (const std::string &d : c->dst)
        if (d.find(':') != std::string::npos) return true;
    }
  return false;
}

void plan_upload_head(plan_sink &sink, const plan_arguments &args, int max_burst) {
  sink.step(upload_step{upload_op::add_device});
  sink.step(upload_step{upload_op::redirect});
  if (upload_ipv6()) {
    upload_step redirect6{upload_op::redirect6};
    redirect6.place.protocol = ip_protocol::ipv6;
    redirect6.place.prio = ipv6_first_prio;
    sink.step(redirect6);
  }
  constexpr target_tree ifb = target_tree::ifb;
  sink.step(qdisc_step{qdisc_op::add_htb_root, default_class_minor, {}, false, ifb});
  sink.step(class_step{class_kind::root, 0, 1, args.root_class_rate / 8, args.root_class_limit / 8,
                       max_burst, 0, ifb});
  // What no client claims is not shaped, unless asked: it may take all the
  // root allows.
  // The default section's own upload, when it has one, stands in for its
  // bandwidth there.
  const int held = default_upload > 0 ? default_upload : default_bandwidth;
  const std::int64_t rate = args.upload_default ? held / 8 : default_bandwidth / 8;
  const std::int64_t ceil = args.upload_default ? held / 8 : args.root_class_limit / 8;
  sink.step(
      class_step{class_kind::default_class, 1, default_class_minor, rate, ceil, max_burst, 0, ifb});
  sink.step(qdisc_step{qdisc_op::add_leaf, default_class_minor,
                       args.upload_default ? upload_default_que : default_que, true, ifb});
}

namespace {

// A class that may borrow runs above its rate without asking its parent
// for as long as its rate bucket lasts: the police rule's burst (30 % of
// the ceiling, seconds of it) would undo the parent's ceiling, so such a
// class gets a tenth of a second at its ceiling, the bursts TCP needs.
constexpr std::int64_t borrowing_burst_ms = 100;
constexpr std::int64_t least_burst_kb = 2;

int upload_burst(std::int64_t rate, std::int64_t ceil) {
  if (rate >= ceil)
    return effective_burst(0, static_cast<int>(std::min<std::int64_t>(ceil, INT32_MAX)));
  // kbit/s are bits per millisecond; the burst is in kilobytes.
  return static_cast<int>(std::min<std::int64_t>(
      INT32_MAX, std::max(least_burst_kb, ceil * borrowing_burst_ms / 8 / 1024)));
}

}  // namespace

upload_parent plan_upload_class_level(plan_sink &sink, const plan_arguments &args, const q_class &q,
                                      unsigned int minor) {
  if (!args.upload_classes) return {};
  std::int64_t sum = 0;
  bool any = false;
  for (const q_client *c = q.clients_list.get(); c; c = c->next.get()) {
    if (!upload_limited(*c)) continue;
    any = true;
    sum += c->upload;
  }
  if (!any) return {};
  class_step s{class_kind::upload_class, 1, minor, 0, 0, 0, 0, target_tree::ifb};
  if (q.upload > 0) {
    s.rate = q.upload;
    s.ceil = q.upload_ceil > 0 ? q.upload_ceil : q.upload;
  } else {
    s.ceil = args.root_class_limit;
    s.rate = std::min(sum, s.ceil);
  }
  s.burst = upload_burst(s.rate, s.ceil);
  sink.step(s);
  if (sum > s.rate) return {minor, s.rate, sum};
  return {minor};
}

void plan_upload_class(plan_sink &sink, const q_client &c, const upload_parent &parent,
                       unsigned int minor) {
  // The rate guaranteed (its share of an overbooked class's) and the
  // ceiling it may borrow up to; with both the same, the police rule's
  // burst.
  const int ceil = upload_ceiling(c);
  const std::int64_t rate = std::max<std::int64_t>(1, c.upload * parent.rate_of / parent.out_of);
  sink.step(class_step{class_kind::client, parent.minor, minor, rate, ceil,
                       upload_burst(rate, ceil), 0, target_tree::ifb});
}

filter_step upload_filter(unsigned int minor, std::string_view address, ip_protocol protocol) {
  filter_step f;
  // The rule of the client whose police rule it stands in for.
  f.rule = filter_rule::destination_only;
  f.place.protocol = protocol;
  f.clauses[0] = {match_kind::ip_src, address, 0, 0, 0, 0};
  f.clause_count = 1;
  f.flowid_minor = minor;
  f.tree = target_tree::ifb;
  return f;
}

void plan_upload_leaf(plan_sink &sink, unsigned int minor, std::string_view que) {
  sink.step(qdisc_step{qdisc_op::add_leaf, minor, que, false, target_tree::ifb});
}
