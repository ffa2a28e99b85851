#include "collect.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "netlink.h"

q_default default_class;
int counter = 0;
int first = 0;

namespace {

constexpr int history_slots = 9;

// Records by minor number under major 1. Kernel minors are 16 bits, so the
// index never holds more than 65536 slots whatever the configuration says.
std::vector<_bandview *> classes_index;

void index_minor(int minor, _bandview *qs) {
  if (minor > 0xFFFF) {
    return;
  }
  if (classes_index.size() <= static_cast<std::size_t>(minor)) {
    classes_index.resize(minor + 1);
  }
  classes_index[minor] = qs;
}

// Splits a handle into major and minor; 0 and TC_H_ROOT give 0 and 0.
void split_handle(std::uint32_t handle, int id[2]) {
  if (handle == 0 || handle == TC_H_ROOT) {
    id[0] = id[1] = 0;
  } else {
    id[0] = static_cast<int>(handle >> 16);
    id[1] = static_cast<int>(handle & 0xFFFF);
  }
}

int store_attribute(const nlattr *attr, void *data) {
  auto &tb = *static_cast<std::array<const nlattr *, TCA_MAX + 1> *>(data);
  const int type = mnl_attr_get_type(attr);
  if (type <= TCA_MAX) {
    tb[type] = attr;
  }
  return MNL_CB_OK;
}

}  // namespace

void index_classes_list() {
  classes_index.clear();
  index_minor(default_minor, &default_class.qs);
  int minor = first_minor;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    index_minor(minor++, &q->qs);
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      index_minor(minor++, &c->qs);
    }
  }
}

void clear_classes_index() {
  classes_index.clear();
  classes_index.shrink_to_fit();
}

void update_classes_list(int id0, int id1, unsigned long long sent, unsigned int pkts) {
  if (id0 != 1 || id1 < 0 || static_cast<std::size_t>(id1) >= classes_index.size()) {
    return;
  }
  _bandview *qs = classes_index[id1];
  if (!qs) {
    return;
  }

  const std::uint64_t bytes = sent - qs->sent;  // a counter that went down wraps
  const float d = static_cast<float>(bytes);
  const float rate = static_cast<float>(static_cast<double>(d) / tick_seconds);
  if (counter % 3 == 0) {
    qs->pps[counter / 3] = static_cast<float>(pkts - qs->pkts);
  }
  if (first) {
    qs->bps[counter] = rate;
  } else {
    qs->bps[counter] = 0;
    qs->pps[counter / 3] = 0;
  }
  qs->sent = sent;
  qs->pkts = pkts;
}

int get_class(const nlmsghdr *n, void *) {
  _qclass qc{};
  if (n->nlmsg_type != RTM_NEWTCLASS && n->nlmsg_type != RTM_DELTCLASS) {
    std::fputs("Not a class\n", stderr);
    return MNL_CB_OK;
  }
  const int len = static_cast<int>(n->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(tcmsg)));
  if (len < 0) {
    std::fprintf(stderr, "Wrong len %d\n", len);
    return MNL_CB_ERROR;
  }

  std::array<const nlattr *, TCA_MAX + 1> tb{};
  mnl_attr_parse(n, sizeof(tcmsg), store_attribute, &tb);
  if (!tb[TCA_KIND]) {
    std::fputs("NULL kind\n", stderr);
    return MNL_CB_ERROR;
  }
  if (n->nlmsg_type == RTM_DELTCLASS) {
    std::fputs("deleted ", stdout);
  }

  const auto *t = static_cast<const tcmsg *>(mnl_nlmsg_get_payload(n));
  split_handle(t->tcm_handle, qc.class_id);
  if (t->tcm_parent == 0) {
    qc.parent_id[0] = qc.parent_id[1] = -1;
  } else {
    split_handle(t->tcm_parent, qc.parent_id);
  }
  qc.leaf[1] = static_cast<int>(t->tcm_info >> 16);

  if (const nlattr *stats = tb[TCA_STATS]) {
    if (mnl_attr_get_payload_len(stats) < tc_stats_size) {
      std::fputs("statistics truncated", stderr);
    } else {
      // The payload is only 4-byte aligned; copy rather than cast.
      std::memcpy(&qc.st, mnl_attr_get_payload(stats), tc_stats_size);
      qc.rcv = qc.st;
    }
  }
  update_classes_list(qc.class_id[0], qc.class_id[1], qc.st.bytes, qc.st.packets);
  return MNL_CB_OK;
}

int qclass_list(const char *dev) {
  const unsigned ifindex = if_nametoindex(dev);
  if (ifindex == 0) {
    std::fprintf(stderr, "Cannot find device \"%s\"\n", dev);
    return 1;
  }
  if (dump_classes(ifindex) < 0) {
    return 1;
  }
  counter = (counter + 1) % history_slots;
  return 0;
}

void reset_collection() {
  counter = 0;
  first = 0;
  default_class = q_default{};
  clear_classes_index();
}
