// One class message of the kernel's class dump, read into a plain record:
// the handle split into major and minor, the parent and leaf, and the
// statistics. Every attribute is validated before it is read, so a short
// or malformed one is refused rather than read past its end.
#pragma once

#include <linux/pkt_sched.h>

#include <cstddef>
#include <cstdint>

struct nlmsghdr;

// The counters that tc -s shows for a class: TCA_STATS2's basic, queue
// and rate-estimator parts, and HTB's TCA_XSTATS. Each part is there only
// when the kernel sent it whole.
struct class_counters {
  bool basic = false;
  bool queue = false;
  bool rate_est = false;
  bool htb = false;
  std::uint64_t bytes = 0;
  std::uint64_t packets = 0;
  std::uint32_t qlen = 0;
  std::uint32_t backlog = 0;
  std::uint32_t drops = 0;
  std::uint32_t requeues = 0;
  std::uint32_t overlimits = 0;
  // Bytes and packets a second, as the kernel's estimator has them.
  std::uint64_t rate_bps = 0;
  std::uint64_t rate_pps = 0;
  std::uint32_t lends = 0;
  std::uint32_t borrows = 0;
  std::uint32_t giants = 0;
  std::int32_t tokens = 0;
  std::int32_t ctokens = 0;
};

// One class as the kernel reported it. `st` feeds the screen's rates;
// `counters` the machine-readable outputs.
struct _qclass {
  int class_id[2];
  int parent_id[2];
  int leaf[2];
  tc_stats st;
  tc_stats rcv;
  class_counters counters;
  // An HTB class; under a sharded tree's mq root the others are mq's, one
  // per transmit queue, `leaf` naming the shard's HTB.
  bool htb = false;
};

// tc_stats up to its last field; sizeof adds tail padding on 64-bit.
inline constexpr std::size_t tc_stats_size = offsetof(tc_stats, backlog) + sizeof(__u32);

// Where get_class hands each class it has read: its `arg`. The counters
// are read only for a consumer that wants them; the screen does not.
struct class_consumer {
  void (*take)(const _qclass &qc, void *data);
  void *data;
  bool counters = true;
};

// Splits a handle into major and minor; 0 and TC_H_ROOT give 0 and 0.
void split_handle(std::uint32_t handle, int id[2]);

// Per-message callback of the class dump (an mnl_cb_t whose `arg` is a
// class_consumer): reads one class message and hands it on. MNL_CB_OK to
// go on, MNL_CB_ERROR to stop the dump.
int get_class(const nlmsghdr *n, void *arg);
