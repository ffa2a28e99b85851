#include "class_message.h"

#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

using attribute_table = std::array<const nlattr *, TCA_MAX + 1>;
using stats_table = std::array<const nlattr *, TCA_STATS_MAX + 1>;

// mnl_attr_get_type's mask, without a call into the library for every
// attribute of every class at every tick.
int attribute_type(const nlattr *attr) { return attr->nla_type & NLA_TYPE_MASK; }

// A kind that is no NUL-terminated string stays out of the table, as if
// it had not been sent. The other attributes are validated where they are
// read: TCA_STATS so that a short one can be reported, the statistics for
// the machine-readable outputs only when those are asked for, so that the
// screen's tick pays for none of it.
bool valid_class_attribute(const nlattr *attr, int type) {
  return type != TCA_KIND || mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) == 0;
}

// Payloads are only 4-byte aligned; copy rather than cast.
template <typename T>
T payload_as(const nlattr *attr) {
  T v;
  std::memcpy(&v, mnl_attr_get_payload(attr), sizeof v);
  return v;
}

// The parts of TCA_STATS2 are kernel structures of fixed size: one of any
// other size is refused. Walked in place rather than through a callback
// (libmnl's mnl_attr_for_each_nested written out: the macro does not
// compile as C++): at 60,000 classes a tick the callback walk was a third
// of the cost of keeping the counters.
void read_stats2(const nlattr *stats2, class_counters &c) {
  if (mnl_attr_validate(stats2, MNL_TYPE_NESTED) < 0) {
    return;
  }
  stats_table tb{};
  const auto *begin = static_cast<const char *>(mnl_attr_get_payload(stats2));
  const char *end = begin + mnl_attr_get_payload_len(stats2);
  for (auto *attr = reinterpret_cast<const nlattr *>(begin);
       mnl_attr_ok(attr, static_cast<int>(end - reinterpret_cast<const char *>(attr)));
       attr = mnl_attr_next(attr)) {
    const int type = attribute_type(attr);
    int valid = -1;
    switch (type) {
      case TCA_STATS_BASIC:
        valid = mnl_attr_validate2(attr, MNL_TYPE_UNSPEC, sizeof(gnet_stats_basic));
        break;
      case TCA_STATS_RATE_EST:
        valid = mnl_attr_validate2(attr, MNL_TYPE_UNSPEC, sizeof(gnet_stats_rate_est));
        break;
      case TCA_STATS_RATE_EST64:
        valid = mnl_attr_validate2(attr, MNL_TYPE_UNSPEC, sizeof(gnet_stats_rate_est64));
        break;
      case TCA_STATS_QUEUE:
        valid = mnl_attr_validate2(attr, MNL_TYPE_UNSPEC, sizeof(gnet_stats_queue));
        break;
      case TCA_STATS_PKT64:
        valid = mnl_attr_validate(attr, MNL_TYPE_U64);
        break;
      default:
        // Parts this monitor does not read, and types a newer kernel adds.
        break;
    }
    if (valid == 0) {
      tb[type] = attr;
    }
  }
  if (tb[TCA_STATS_BASIC]) {
    const auto b = payload_as<gnet_stats_basic>(tb[TCA_STATS_BASIC]);
    c.basic = true;
    c.bytes = b.bytes;
    // Past 2^32 packets only the 64-bit counter beside it is right.
    c.packets = tb[TCA_STATS_PKT64] ? mnl_attr_get_u64(tb[TCA_STATS_PKT64]) : b.packets;
  }
  if (tb[TCA_STATS_QUEUE]) {
    const auto q = payload_as<gnet_stats_queue>(tb[TCA_STATS_QUEUE]);
    c.queue = true;
    c.qlen = q.qlen;
    c.backlog = q.backlog;
    c.drops = q.drops;
    c.requeues = q.requeues;
    c.overlimits = q.overlimits;
  }
  if (tb[TCA_STATS_RATE_EST64]) {
    const auto r = payload_as<gnet_stats_rate_est64>(tb[TCA_STATS_RATE_EST64]);
    c.rate_est = true;
    c.rate_bps = r.bps;
    c.rate_pps = r.pps;
  } else if (tb[TCA_STATS_RATE_EST]) {
    const auto r = payload_as<gnet_stats_rate_est>(tb[TCA_STATS_RATE_EST]);
    c.rate_est = true;
    c.rate_bps = r.bps;
    c.rate_pps = r.pps;
  }
}

// A kernel that sends no TCA_STATS2 has only the old block.
void copy_old_stats(const tc_stats &st, class_counters &c) {
  c.basic = c.queue = true;
  c.bytes = st.bytes;
  c.packets = st.packets;
  c.qlen = st.qlen;
  c.backlog = st.backlog;
  c.drops = st.drops;
  c.overlimits = st.overlimits;
}

void read_htb_xstats(const nlattr *xstats, class_counters &c) {
  if (mnl_attr_validate2(xstats, MNL_TYPE_UNSPEC, sizeof(tc_htb_xstats)) < 0) {
    return;
  }
  const auto x = payload_as<tc_htb_xstats>(xstats);
  c.htb = true;
  c.lends = x.lends;
  c.borrows = x.borrows;
  c.giants = x.giants;
  c.tokens = x.tokens;
  c.ctokens = x.ctokens;
}

// The kind is a validated NUL-terminated string: "htb" is its first four
// bytes, the NUL included.
bool kind_is_htb(const nlattr *kind) {
  return mnl_attr_get_payload_len(kind) >= 4 &&
         std::memcmp(mnl_attr_get_payload(kind), "htb", 4) == 0;
}

int store_attribute(const nlattr *attr, void *data) {
  auto &tb = *static_cast<attribute_table *>(data);
  // Types this monitor does not know are skipped, not refused: a newer
  // kernel may send more.
  if (mnl_attr_type_valid(attr, TCA_MAX) < 0) {
    return MNL_CB_OK;
  }
  const int type = attribute_type(attr);
  if (valid_class_attribute(attr, type)) {
    tb[type] = attr;
  }
  return MNL_CB_OK;
}

}  // namespace

void split_handle(std::uint32_t handle, int id[2]) {
  if (handle == 0 || handle == TC_H_ROOT) {
    id[0] = id[1] = 0;
  } else {
    id[0] = static_cast<int>(handle >> 16);
    id[1] = static_cast<int>(handle & 0xFFFF);
  }
}

int get_class(const nlmsghdr *n, void *arg) {
  _qclass qc{};
  if (n->nlmsg_type != RTM_NEWTCLASS && n->nlmsg_type != RTM_DELTCLASS) {
    std::fputs("Not a class\n", stderr);
    return MNL_CB_OK;
  }
  const long long len =
      static_cast<long long>(n->nlmsg_len) - static_cast<long long>(NLMSG_LENGTH(sizeof(tcmsg)));
  if (len < 0) {
    std::fprintf(stderr, "Wrong len %lld\n", len);
    return MNL_CB_ERROR;
  }

  attribute_table tb{};
  if (mnl_attr_parse(n, sizeof(tcmsg), store_attribute, &tb) != MNL_CB_OK || !tb[TCA_KIND]) {
    std::fputs("NULL kind\n", stderr);
    return MNL_CB_ERROR;
  }
  if (n->nlmsg_type == RTM_DELTCLASS) {
    std::fputs("deleted ", stdout);
  }

  const auto *consumer = static_cast<const class_consumer *>(arg);
  const auto *t = static_cast<const tcmsg *>(mnl_nlmsg_get_payload(n));
  split_handle(t->tcm_handle, qc.class_id);
  if (t->tcm_parent == 0) {
    qc.parent_id[0] = qc.parent_id[1] = -1;
  } else {
    split_handle(t->tcm_parent, qc.parent_id);
  }
  qc.leaf[1] = static_cast<int>(t->tcm_info >> 16);
  qc.htb = kind_is_htb(tb[TCA_KIND]);

  bool old_stats = false;
  if (const nlattr *stats = tb[TCA_STATS]) {
    // Not validate2: the kernel sends the block with its tail padding,
    // which that exact-length test would refuse.
    if (mnl_attr_get_payload_len(stats) < tc_stats_size) {
      std::fputs("statistics truncated", stderr);
    } else {
      // The payload is only 4-byte aligned; copy rather than cast.
      std::memcpy(&qc.st, mnl_attr_get_payload(stats), tc_stats_size);
      qc.rcv = qc.st;
      old_stats = true;
    }
  }
  if (consumer->counters) {
    if (tb[TCA_STATS2]) {
      read_stats2(tb[TCA_STATS2], qc.counters);
    }
    if (!qc.counters.basic && old_stats) {
      copy_old_stats(qc.st, qc.counters);
    }
    if (tb[TCA_XSTATS] && kind_is_htb(tb[TCA_KIND])) {
      read_htb_xstats(tb[TCA_XSTATS], qc.counters);
    }
  }
  consumer->take(qc, consumer->data);
  return MNL_CB_OK;
}
