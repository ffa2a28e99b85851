// The tc tree of one device as the kernel reports it over rtnetlink: its
// qdiscs, classes and filters as plain values. Only the kinds bandgen
// makes are read field by field (htb, pfifo, bfifo, u32 with police and
// mirred); every other kind keeps its options as the kernel sent them, so
// that a comparison can still say it differs.
//
// Numbers are in host byte order, the u32 keys included (as tc prints
// them: 192.168.10.0/24 is c0a80a00/ffffff00). Rates are in bytes per
// second, HTB buffers and police bursts in the kernel's psched ticks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A qdisc handle or class id: the major number in the upper 16 bits.
using tc_handle = std::uint32_t;

inline constexpr tc_handle tc_major(tc_handle h) { return h & 0xffff0000U; }
inline constexpr unsigned int tc_minor(tc_handle h) { return h & 0xffffU; }

using raw_options = std::vector<std::uint8_t>;

struct htb_qdisc_options {
  std::uint32_t default_class = 0;  // the minor of the class unclassified traffic takes
  std::uint32_t rate2quantum = 0;
  std::uint32_t version = 0;
  std::optional<std::uint32_t> direct_qlen;
};

struct qdisc_record {
  tc_handle handle = 0;
  tc_handle parent = 0;  // TC_H_ROOT, TC_H_INGRESS or a class id
  std::string kind;
  std::optional<htb_qdisc_options> htb;
  std::optional<std::uint32_t> fifo_limit;  // pfifo: packets; bfifo: bytes
  raw_options options;                      // for the kinds read no further
};

struct htb_class_options {
  std::uint64_t rate = 0;  // bytes/s, from the 64-bit attribute when sent
  std::uint64_t ceil = 0;
  std::uint32_t buffer = 0;  // ticks; htb_buffer_ticks gives tc's value for a burst
  std::uint32_t cbuffer = 0;
  std::uint32_t prio = 0;
  std::uint32_t quantum = 0;
  std::uint32_t level = 0;
  std::uint8_t rate_linklayer = 0;  // TC_LINKLAYER_*
  std::uint16_t rate_overhead = 0;
  std::uint8_t ceil_linklayer = 0;
  std::uint16_t ceil_overhead = 0;
};

struct class_record {
  tc_handle classid = 0;
  tc_handle parent = 0;
  tc_handle leaf = 0;  // the leaf qdisc's handle, 0 for an inner class
  std::string kind;
  std::optional<htb_class_options> htb;
  raw_options options;
};

// One 32-bit comparison of a u32 selector: the packet word at `off` (plus
// the offset computed from `offmask`) under `mask` equals `val`.
struct u32_key {
  std::uint32_t val = 0;
  std::uint32_t mask = 0;
  std::int32_t off = 0;
  std::int32_t offmask = 0;
  friend bool operator==(const u32_key &, const u32_key &) = default;
};

struct u32_selector {
  std::uint8_t flags = 0;  // TC_U32_TERMINAL, TC_U32_OFFSET, ...
  std::uint8_t offshift = 0;
  std::uint8_t nkeys = 0;  // as sent; keys holds the keys the attribute carried
  std::uint16_t offmask = 0;
  std::uint16_t off = 0;
  std::int16_t offoff = 0;
  std::int16_t hoff = 0;    // a link's hash key: offset of the hashed word
  std::uint32_t hmask = 0;  // and its mask
  std::vector<u32_key> keys;
  friend bool operator==(const u32_selector &, const u32_selector &) = default;
};

struct u32_mark {
  std::uint32_t val = 0;
  std::uint32_t mask = 0;
  friend bool operator==(const u32_mark &, const u32_mark &) = default;
};

struct police_action {
  std::uint32_t index = 0;
  std::int32_t action = 0;  // TC_ACT_* taken above the rate (TC_ACT_SHOT: drop)
  std::uint32_t limit = 0;
  std::uint32_t burst = 0;  // ticks at `rate`
  std::uint32_t mtu = 0;
  std::uint64_t rate = 0;  // bytes/s
  std::uint64_t peakrate = 0;
};

struct mirred_action {
  std::uint32_t index = 0;
  std::int32_t action = 0;   // TC_ACT_* after the mirror or redirect
  std::int32_t eaction = 0;  // TCA_EGRESS_REDIR, TCA_EGRESS_MIRROR, ...
  std::uint32_t ifindex = 0;
};

// One action of a filter, at its place in the filter's list (from 1).
struct action_record {
  unsigned int order = 0;
  std::string kind;
  std::optional<police_action> police;
  std::optional<mirred_action> mirred;
  raw_options options;  // for the kinds read no further
};

struct u32_options {
  std::optional<std::uint32_t> divisor;  // a table (a root list's is 1)
  std::optional<u32_selector> selector;  // a node
  std::optional<std::uint32_t> hash;     // the table:bucket the node is in
  std::optional<std::uint32_t> link;     // the table a node sends packets on to
  std::optional<tc_handle> classid;      // flowid
  std::optional<u32_mark> mark;
  std::optional<std::uint32_t> flags;   // TCA_CLS_FLAGS_*
  std::optional<police_action> police;  // the old form police rule (TCA_U32_POLICE)
  std::vector<action_record> actions;   // TCA_U32_ACT
  std::string indev;
};

// A u32 handle's three parts.
inline constexpr unsigned int u32_table(std::uint32_t handle) { return handle >> 20; }
inline constexpr unsigned int u32_bucket(std::uint32_t handle) { return (handle >> 12) & 0xff; }
inline constexpr unsigned int u32_node_id(std::uint32_t handle) { return handle & 0xfff; }
inline constexpr std::uint32_t u32_handle(unsigned int table, unsigned int bucket,
                                          unsigned int node) {
  return (table << 20) | ((bucket & 0xff) << 12) | (node & 0xfff);
}

// A filter on the qdisc `parent`. The kernel also reports each priority's
// list itself, with handle 0 and no options.
struct filter_record {
  tc_handle parent = 0;
  std::uint16_t protocol = 0;  // ETH_P_IP, ETH_P_IPV6, ETH_P_ALL
  std::uint16_t prio = 0;
  std::uint32_t handle = 0;
  std::uint32_t chain = 0;
  std::string kind;
  std::optional<u32_options> u32;
  raw_options options;
};
