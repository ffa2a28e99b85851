/*
 * Adds a class for control traffic, its leaf queue and the filters that lead to it, sent as steps
 * to the plan's sink, and nothing at all unless args.control is set. The class is planned one tree
 * per call, while a single call to plan_control_filters serves the device and, with upload_ifb,
 * the IFB. Each filter starts from control_filter, and add_word appends the header words it has to
 * match.
 */
#include "control_plan.h"

#include <algorithm>

namespace {

// The IPv6 header's word at byte 4: payload length, next header, hop
// limit. Discovery is ICMPv6 (58) with a hop limit of 255, which no packet
// forwarded by a router keeps.
constexpr std::uint32_t nd_header_word = (58u << 8) | 255u;
constexpr std::uint32_t nd_header_mask = 0xffffu;
constexpr int nd_header_at = 4;
// The ICMPv6 type, first byte after a header without extensions.
constexpr int icmp6_type_at = 40;

filter_step control_filter(target_tree tree, ip_protocol protocol, unsigned int prio) {
  filter_step f;
  f.rule = filter_rule::control;
  f.tree = tree;
  f.place.protocol = protocol;
  f.place.prio = prio;
  f.flowid_minor = control_class_minor;
  return f;
}

void add_word(filter_step &f, std::uint32_t word, std::uint32_t mask, int at) {
  f.clauses[f.clause_count++] = {match_kind::word, {}, 0, word, mask, at};
}

void discovery(plan_sink &sink, target_tree tree) {
  for (int type = first_nd_type; type <= last_nd_type; ++type) {
    filter_step f = control_filter(tree, ip_protocol::ipv6, control_nd_prio);
    add_word(f, nd_header_word, nd_header_mask, nd_header_at);
    // The type is the top byte of the word at 40: 133 becomes 0x85000000, and the mask leaves code
    // and checksum out.
    add_word(f, static_cast<std::uint32_t>(type) << 24, 0xff000000u, icmp6_type_at);
    sink.step(f);
  }
}

}  // namespace

std::int64_t control_rate_kbit(unsigned int root_class_rate) {
  constexpr std::int64_t least = 8;
  // Whole division first, then the floor: 20000 gives 200, while 799 gives 7 and is raised to 8.
  return std::max<std::int64_t>(least, root_class_rate / 100);
}

void plan_control_class(plan_sink &sink, const plan_arguments &args, int max_burst,
                        target_tree tree) {
  if (!args.control) return;
  class_step s{class_kind::configured, 1, control_class_minor};
  s.rate = control_rate_kbit(args.root_class_rate) / 8;
  s.ceil = args.root_class_limit / 8;
  s.burst = max_burst;
  s.prio = 0;
  s.tree = tree;
  sink.step(s);
  sink.step(qdisc_step{qdisc_op::add_leaf, control_class_minor, control_que, false, tree});
}

void plan_control_filters(plan_sink &sink, const plan_arguments &args) {
  if (!args.control) return;
  filter_step arp = control_filter(target_tree::device, ip_protocol::arp, control_arp_prio);
  // With a zero mask the word compares equal for every packet, so the protocol alone selects ARP.
  add_word(arp, 0, 0, 0);
  sink.step(arp);
  discovery(sink, target_tree::device);
  if (args.upload_ifb) discovery(sink, target_tree::ifb);
}
