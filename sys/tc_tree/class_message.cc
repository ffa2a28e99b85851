/*
 * Turns a class reply of a tc dump into a class_record. parse_class takes the ids from the fixed
 * header, then the kind, and hands the options to read_htb for an htb class or keeps them raw for
 * another kind. The ids are stored before the attributes are read, because the error texts name
 * the class by them.
 */
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include "attributes.h"
#include "message_errors.h"
#include "messages.h"
#include "tcmsg_header.h"

namespace {

constexpr attribute_rules<TCA_MAX> tc_rules = [] {
  attribute_rules<TCA_MAX> r{};
  r[TCA_KIND] = {MNL_TYPE_NUL_STRING};
  return r;
}();

constexpr attribute_rules<TCA_HTB_MAX> htb_rules = [] {
  attribute_rules<TCA_HTB_MAX> r{};
  r[TCA_HTB_PARMS] = {MNL_TYPE_UNSPEC, sizeof(tc_htb_opt)};
  r[TCA_HTB_RATE64] = {MNL_TYPE_U64};
  r[TCA_HTB_CEIL64] = {MNL_TYPE_U64};
  return r;
}();

bool read_htb(const nlattr *options, class_record &c, std::string &error) {
  attribute_table<TCA_HTB_MAX> tb;
  // The parameters are required, the 64-bit rates are not; a nest without TCA_HTB_PARMS is
  // reported under that type.
  if (!parse_nested(options, htb_rules, tb) || !tb[TCA_HTB_PARMS]) {
    error = malformed("htb", tb.bad_type < 0 ? TCA_HTB_PARMS : tb.bad_type, "class", c.classid);
    return false;
  }
  const auto opt = payload_as<tc_htb_opt>(tb[TCA_HTB_PARMS]);
  htb_class_options &htb = c.htb.emplace();
  // The 32-bit rates saturate at 2^32 - 1 bytes/s; the kernel then sends
  // the whole rate beside them.
  htb.rate = tb[TCA_HTB_RATE64] ? mnl_attr_get_u64(tb[TCA_HTB_RATE64]) : opt.rate.rate;
  htb.ceil = tb[TCA_HTB_CEIL64] ? mnl_attr_get_u64(tb[TCA_HTB_CEIL64]) : opt.ceil.rate;
  htb.buffer = opt.buffer;
  htb.cbuffer = opt.cbuffer;
  htb.prio = opt.prio;
  htb.quantum = opt.quantum;
  htb.level = opt.level;
  // The link layer sits in the low four bits; the mask drops the others.
  htb.rate_linklayer = opt.rate.linklayer & TC_LINKLAYER_MASK;
  htb.rate_overhead = opt.rate.overhead;
  htb.ceil_linklayer = opt.ceil.linklayer & TC_LINKLAYER_MASK;
  htb.ceil_overhead = opt.ceil.overhead;
  return true;
}

}  // namespace

bool parse_class(const nlmsghdr *n, class_record &out, std::string &error) {
  const auto t = tc_header(n);
  if (!t) {
    error = short_message("class", n->nlmsg_len);
    return false;
  }
  // A reused record must not keep the kind or the htb options of an earlier reply.
  out = class_record{};
  out.classid = t->tcm_handle;
  out.parent = t->tcm_parent;
  out.leaf = t->tcm_info;
  attribute_table<TCA_MAX> tb;
  if (!parse_attributes(n, sizeof(tcmsg), tc_rules, tb)) {
    error = malformed("tc", tb.bad_type, "class", out.classid);
    return false;
  }
  if (tb[TCA_KIND]) {
    out.kind = mnl_attr_get_str(tb[TCA_KIND]);
  }
  const nlattr *options = tb[TCA_OPTIONS];
  // A class without options is accepted, with `htb` left empty.
  if (!options) {
    return true;
  }
  if (out.kind == "htb") {
    return read_htb(options, out, error);
  }
  out.options = raw_payload(options);
  return true;
}
