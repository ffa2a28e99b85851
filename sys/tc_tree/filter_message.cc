/*
 * Turns a filter reply of a tc dump into a filter_record. parse_filter takes parent, handle,
 * priority and protocol from the fixed header, then the kind and chain, and hands the options to
 * read_u32 for a u32 filter or keeps them raw for another kind. read_u32 reads the selector itself
 * and leaves police and action nests to read_police and read_actions. The handle and priority must
 * be stored first, since filter_text builds the place named in the errors from them.
 */
#include <arpa/inet.h>
#include <linux/pkt_cls.h>
#include <linux/rtnetlink.h>

#include <cstdio>

#include "actions.h"
#include "attributes.h"
#include "message_errors.h"
#include "messages.h"
#include "tcmsg_header.h"

namespace {

constexpr attribute_rules<TCA_MAX> tc_rules = [] {
  attribute_rules<TCA_MAX> r{};
  r[TCA_KIND] = {MNL_TYPE_NUL_STRING};
  r[TCA_CHAIN] = {MNL_TYPE_U32};
  return r;
}();

constexpr attribute_rules<TCA_U32_MAX> u32_rules = [] {
  attribute_rules<TCA_U32_MAX> r{};
  r[TCA_U32_CLASSID] = {MNL_TYPE_U32};
  r[TCA_U32_HASH] = {MNL_TYPE_U32};
  r[TCA_U32_LINK] = {MNL_TYPE_U32};
  r[TCA_U32_DIVISOR] = {MNL_TYPE_U32};
  // This rule covers the 16 fixed bytes; read_selector checks the room for the keys behind them.
  r[TCA_U32_SEL] = {MNL_TYPE_UNSPEC, sizeof(tc_u32_sel)};
  r[TCA_U32_POLICE] = {MNL_TYPE_NESTED};
  r[TCA_U32_ACT] = {MNL_TYPE_NESTED};
  r[TCA_U32_INDEV] = {MNL_TYPE_NUL_STRING};
  r[TCA_U32_MARK] = {MNL_TYPE_UNSPEC, sizeof(tc_u32_mark)};
  r[TCA_U32_FLAGS] = {MNL_TYPE_U32};
  return r;
}();

// Handle 0x80000801 with priority 1 reads "filter 800:0:801 prio 1".
std::string filter_text(const filter_record &f) {
  char text[64];
  std::snprintf(text, sizeof text, "filter %x:%x:%x prio %u", u32_table(f.handle),
                u32_bucket(f.handle), u32_node_id(f.handle), f.prio);
  return text;
}

// The selector and the nkeys keys that follow it in the same attribute.
bool read_selector(const nlattr *attr, u32_selector &out) {
  const auto sel = payload_as<tc_u32_sel>(attr);
  // Two keys need 16 + 2 * 16 = 48 bytes; a selector that counts two but carries one has 32 and is
  // refused. nkeys is a single byte, so the sum cannot overflow.
  if (mnl_attr_get_payload_len(attr) < sizeof sel + sel.nkeys * sizeof(tc_u32_key)) {
    return false;
  }
  out.flags = sel.flags;
  out.offshift = sel.offshift;
  out.nkeys = sel.nkeys;
  out.offmask = ntohs(sel.offmask);
  out.off = sel.off;
  out.offoff = sel.offoff;
  out.hoff = sel.hoff;
  out.hmask = ntohl(sel.hmask);
  out.keys.resize(sel.nkeys);
  const auto *keys = static_cast<const unsigned char *>(mnl_attr_get_payload(attr)) + sizeof sel;
  for (std::size_t i = 0; i < sel.nkeys; ++i) {
    tc_u32_key k;
    std::memcpy(&k, keys + i * sizeof k, sizeof k);
    // The kernel's key puts the mask before the value, u32_key the value before the mask; both
    // numbers arrive in network byte order.
    out.keys[i] = {ntohl(k.val), ntohl(k.mask), k.off, k.offmask};
  }
  return true;
}

bool read_u32(const nlattr *options, filter_record &f, std::string &error) {
  attribute_table<TCA_U32_MAX> tb;
  if (!parse_nested(options, u32_rules, tb)) {
    error = malformed("u32", tb.bad_type, filter_text(f));
    return false;
  }
  u32_options &u = f.u32.emplace();
  // An absent attribute leaves its optional empty, so a 0 that was sent stays distinct from
  // nothing sent.
  const auto u32_of = [&](int type, std::optional<std::uint32_t> &into) {
    if (tb[type]) {
      into = mnl_attr_get_u32(tb[type]);
    }
  };
  u32_of(TCA_U32_DIVISOR, u.divisor);
  u32_of(TCA_U32_HASH, u.hash);
  u32_of(TCA_U32_LINK, u.link);
  u32_of(TCA_U32_CLASSID, u.classid);
  u32_of(TCA_U32_FLAGS, u.flags);
  if (tb[TCA_U32_SEL] && !read_selector(tb[TCA_U32_SEL], u.selector.emplace())) {
    error = malformed("u32", TCA_U32_SEL, filter_text(f));
    return false;
  }
  if (tb[TCA_U32_MARK]) {
    const auto m = payload_as<tc_u32_mark>(tb[TCA_U32_MARK]);
    u.mark = u32_mark{m.val, m.mask};
  }
  if (tb[TCA_U32_INDEV]) {
    u.indev = mnl_attr_get_str(tb[TCA_U32_INDEV]);
  }
  int bad = -1;
  if (tb[TCA_U32_POLICE] && !read_police(tb[TCA_U32_POLICE], u.police.emplace(), bad)) {
    error = malformed("police", bad, filter_text(f));
    return false;
  }
  // `bad` can come from several depths of the list: attribute 2 under "action" may be
  // TCA_ACT_OPTIONS or TCA_MIRRED_PARMS.
  if (tb[TCA_U32_ACT] && !read_actions(tb[TCA_U32_ACT], u.actions, bad)) {
    error = malformed("action", bad, filter_text(f));
    return false;
  }
  return true;
}

}  // namespace

bool parse_filter(const nlmsghdr *n, filter_record &out, std::string &error) {
  const auto t = tc_header(n);
  if (!t) {
    error = short_message("filter", n->nlmsg_len);
    return false;
  }
  out = filter_record{};
  out.parent = t->tcm_parent;
  out.handle = t->tcm_handle;
  // tcm_info holds the priority above the protocol (network byte order).
  out.prio = static_cast<std::uint16_t>(t->tcm_info >> 16);
  // For priority 1 and IPv4 on a little-endian host tcm_info is 0x00010008; its low half 0x0008
  // swaps to 0x0800.
  out.protocol = ntohs(static_cast<std::uint16_t>(t->tcm_info & 0xffff));
  attribute_table<TCA_MAX> tb;
  if (!parse_attributes(n, sizeof(tcmsg), tc_rules, tb)) {
    error = malformed("tc", tb.bad_type, filter_text(out));
    return false;
  }
  if (tb[TCA_KIND]) {
    out.kind = mnl_attr_get_str(tb[TCA_KIND]);
  }
  if (tb[TCA_CHAIN]) {
    out.chain = mnl_attr_get_u32(tb[TCA_CHAIN]);
  }
  const nlattr *options = tb[TCA_OPTIONS];
  // A filter without options is accepted, with `u32` left empty.
  if (!options) {
    return true;
  }
  if (out.kind == "u32") {
    return read_u32(options, out, error);
  }
  out.options = raw_payload(options);
  return true;
}
