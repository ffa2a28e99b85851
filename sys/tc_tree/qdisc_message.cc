/*
 * Turns one netlink qdisc message into a qdisc_record. The handle and parent come from the fixed
 * header, the kind from an attribute, and the kind then decides how the options are read: htb as
 * nested attributes, the fifos as a bare struct, other kinds as raw bytes.
 */
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include "attributes.h"
#include "message_errors.h"
#include "messages.h"
#include "tcmsg_header.h"

namespace {

// TCA_OPTIONS gets no rule here because its layout depends on the kind.
constexpr attribute_rules<TCA_MAX> tc_rules = [] {
  attribute_rules<TCA_MAX> r{};
  r[TCA_KIND] = {MNL_TYPE_NUL_STRING};
  return r;
}();

constexpr attribute_rules<TCA_HTB_MAX> htb_rules = [] {
  attribute_rules<TCA_HTB_MAX> r{};
  r[TCA_HTB_INIT] = {MNL_TYPE_UNSPEC, sizeof(tc_htb_glob)};
  r[TCA_HTB_DIRECT_QLEN] = {MNL_TYPE_U32};
  return r;
}();

bool fifo_kind(const std::string &kind) {
  return kind == "pfifo" || kind == "bfifo" || kind == "pfifo_head_drop";
}

bool read_htb(const nlattr *options, qdisc_record &q, std::string &error) {
  attribute_table<TCA_HTB_MAX> tb;
  if (!parse_nested(options, htb_rules, tb) || !tb[TCA_HTB_INIT]) {
    // With no bad attribute recorded (bad_type below 0), the missing TCA_HTB_INIT is the one to
    // name.
    error = malformed("htb", tb.bad_type < 0 ? TCA_HTB_INIT : tb.bad_type, "qdisc", q.handle);
    return false;
  }
  const auto glob = payload_as<tc_htb_glob>(tb[TCA_HTB_INIT]);
  htb_qdisc_options &htb = q.htb.emplace();
  htb.default_class = glob.defcls;
  htb.rate2quantum = glob.rate2quantum;
  htb.version = glob.version;
  if (tb[TCA_HTB_DIRECT_QLEN]) {
    htb.direct_qlen = mnl_attr_get_u32(tb[TCA_HTB_DIRECT_QLEN]);
  }
  return true;
}

}  // namespace

bool parse_qdisc(const nlmsghdr *n, qdisc_record &out, std::string &error) {
  const auto t = tc_header(n);
  if (!t) {
    error = short_message("qdisc", n->nlmsg_len);
    return false;
  }
  // Clears what a reused record held; the handle is set before the attributes are parsed so that
  // later errors can name the qdisc. On failure the record stays partly filled.
  out = qdisc_record{};
  out.handle = t->tcm_handle;
  out.parent = t->tcm_parent;
  attribute_table<TCA_MAX> tb;
  if (!parse_attributes(n, sizeof(tcmsg), tc_rules, tb)) {
    error = malformed("tc", tb.bad_type, "qdisc", out.handle);
    return false;
  }
  if (tb[TCA_KIND]) {
    out.kind = mnl_attr_get_str(tb[TCA_KIND]);
  }
  const nlattr *options = tb[TCA_OPTIONS];
  // A qdisc without options is valid: the optional fields stay unset.
  if (!options) {
    return true;
  }
  if (out.kind == "htb") {
    return read_htb(options, out, error);
  }
  if (fifo_kind(out.kind)) {
    // The fifos send their options bare, not nested.
    if (mnl_attr_get_payload_len(options) < sizeof(tc_fifo_qopt)) {
      error = malformed("fifo", TCA_OPTIONS, "qdisc", out.handle);
      return false;
    }
    out.fifo_limit = payload_as<tc_fifo_qopt>(options).limit;
    return true;
  }
  out.options = raw_payload(options);
  return true;
}
