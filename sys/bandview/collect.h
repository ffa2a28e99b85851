// Class statistics collection: one poll of a device's traffic classes per
// tick, each kernel class credited to the class, client or default class
// that owns its class id, keeping a short rate history in their records.
#pragma once

#include <linux/pkt_sched.h>

#include <cstddef>
#include <cstdint>

#include "lists.h"

struct nlmsghdr;

// The default class (minor 0x10). Its bandwidth and limit are never used:
// the display shows default_bandwidth.
struct q_default {
  int bandwidth = 0;
  int limit = 0;
  _bandview qs{};
};

// One class as the kernel reported it.
struct _qclass {
  int class_id[2];
  int parent_id[2];
  int leaf[2];
  tc_stats st;
  tc_stats rcv;
};

inline constexpr int default_minor = 0x10;
inline constexpr int first_minor = 0x20;
// The nominal tick; the real time between polls is not measured.
inline constexpr double tick_seconds = 0.333333;
// tc_stats up to its last field; sizeof adds tail padding on 64-bit.
inline constexpr std::size_t tc_stats_size = offsetof(tc_stats, backlog) + sizeof(__u32);

extern q_default default_class;
// History slot of the current tick, 0 to 8.
extern int counter;
// 0 during the first poll, which only records the counters as a base.
extern int first;

// Maps minor numbers to records in the numbering the shaping script uses.
// Built once after the configuration is read; the lists must not change
// shape afterwards without building it again.
void index_classes_list();
// Drops the index; call before the lists are released.
void clear_classes_index();

void update_classes_list(int id0, int id1, unsigned long long sent, unsigned int pkts);

// Per-message callback of the class dump (an mnl_cb_t): MNL_CB_OK to go on,
// MNL_CB_ERROR to stop the dump.
int get_class(const nlmsghdr *n, void *arg);

// One poll of the classes of `dev`. 0 after a complete dump, which advances
// `counter`; 1 after a failure, whose messages are already on standard error.
int qclass_list(const char *dev);

// Back to the state before the first poll (counter, first, default class,
// index), for tests.
void reset_collection();
