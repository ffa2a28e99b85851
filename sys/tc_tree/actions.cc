/*
 * Reads the actions of a filter from their netlink nests into records. read_actions splits a list
 * by order and passes each nest to read_action, which picks read_police, read_mirred or a raw copy
 * by the action's kind; read_police also serves callers that hold a bare police nest. Each reader
 * checks its nest against a rule table first, and a failure leaves the type of the offending
 * attribute in `bad_type`.
 */
#include "actions.h"

#include <linux/pkt_cls.h>
#include <linux/tc_act/tc_mirred.h>

#include <string>

#include "attributes.h"

namespace {

// Types without an entry keep the default rule, an unspecified payload of at least 0 bytes, so
// they pass at any length.
constexpr attribute_rules<TCA_POLICE_MAX> police_rules = [] {
  attribute_rules<TCA_POLICE_MAX> r{};
  r[TCA_POLICE_TBF] = {MNL_TYPE_UNSPEC, sizeof(tc_police)};
  r[TCA_POLICE_RATE64] = {MNL_TYPE_U64};
  r[TCA_POLICE_PEAKRATE64] = {MNL_TYPE_U64};
  return r;
}();

constexpr attribute_rules<TCA_ACT_MAX_PRIO> list_rules = [] {
  attribute_rules<TCA_ACT_MAX_PRIO> r{};
  for (std::size_t order = 1; order <= TCA_ACT_MAX_PRIO; ++order) {
    r[order] = {MNL_TYPE_NESTED};
  }
  return r;
}();

constexpr attribute_rules<TCA_ACT_MAX> action_rules = [] {
  attribute_rules<TCA_ACT_MAX> r{};
  r[TCA_ACT_KIND] = {MNL_TYPE_NUL_STRING};
  r[TCA_ACT_OPTIONS] = {MNL_TYPE_NESTED};
  return r;
}();

constexpr attribute_rules<TCA_MIRRED_MAX> mirred_rules = [] {
  attribute_rules<TCA_MIRRED_MAX> r{};
  r[TCA_MIRRED_PARMS] = {MNL_TYPE_UNSPEC, sizeof(tc_mirred)};
  return r;
}();

bool read_mirred(const nlattr *nest, mirred_action &out, int &bad_type) {
  attribute_table<TCA_MIRRED_MAX> tb;
  if (!parse_nested(nest, mirred_rules, tb) || !tb[TCA_MIRRED_PARMS]) {
    // When no rule failed (-1), the nest merely lacked its parameters, so the missing type is the
    // one reported.
    bad_type = tb.bad_type < 0 ? TCA_MIRRED_PARMS : tb.bad_type;
    return false;
  }
  const auto p = payload_as<tc_mirred>(tb[TCA_MIRRED_PARMS]);
  out.index = p.index;
  out.action = p.action;
  out.eaction = p.eaction;
  out.ifindex = p.ifindex;
  return true;
}

bool read_action(unsigned int order, const nlattr *nest, action_record &out, int &bad_type) {
  attribute_table<TCA_ACT_MAX> tb;
  if (!parse_nested(nest, action_rules, tb) || !tb[TCA_ACT_KIND]) {
    bad_type = tb.bad_type < 0 ? TCA_ACT_KIND : tb.bad_type;
    return false;
  }
  out.order = order;
  out.kind = mnl_attr_get_str(tb[TCA_ACT_KIND]);
  const nlattr *options = tb[TCA_ACT_OPTIONS];
  // An action without options is accepted with just its order and kind.
  if (!options) {
    return true;
  }
  if (out.kind == "police") {
    return read_police(options, out.police.emplace(), bad_type);
  }
  if (out.kind == "mirred") {
    return read_mirred(options, out.mirred.emplace(), bad_type);
  }
  out.options = raw_payload(options);
  return true;
}

}  // namespace

bool read_police(const nlattr *nest, police_action &out, int &bad_type) {
  attribute_table<TCA_POLICE_MAX> tb;
  if (!parse_nested(nest, police_rules, tb) || !tb[TCA_POLICE_TBF]) {
    bad_type = tb.bad_type < 0 ? TCA_POLICE_TBF : tb.bad_type;
    return false;
  }
  const auto p = payload_as<tc_police>(tb[TCA_POLICE_TBF]);
  out.index = p.index;
  out.action = p.action;
  out.limit = p.limit;
  out.burst = p.burst;
  out.mtu = p.mtu;
  // The 64-bit rate wins when sent: 4294967295 in the structure beside a RATE64 of 6000000000
  // gives 6000000000.
  out.rate = tb[TCA_POLICE_RATE64] ? mnl_attr_get_u64(tb[TCA_POLICE_RATE64]) : p.rate.rate;
  out.peakrate =
      tb[TCA_POLICE_PEAKRATE64] ? mnl_attr_get_u64(tb[TCA_POLICE_PEAKRATE64]) : p.peakrate.rate;
  return true;
}

bool read_actions(const nlattr *nest, std::vector<action_record> &out, int &bad_type) {
  attribute_table<TCA_ACT_MAX_PRIO> tb;
  if (!parse_nested(nest, list_rules, tb)) {
    bad_type = tb.bad_type;
    return false;
  }
  // Records are appended by ascending order, however the message arranges them, and gaps are fine:
  // nests 1 and 3 give two records. A failed read leaves its partial record at the end of `out`.
  for (unsigned int order = 1; order <= TCA_ACT_MAX_PRIO; ++order) {
    if (tb[order] && !read_action(order, tb[order], out.emplace_back(), bad_type)) {
      return false;
    }
  }
  return true;
}
