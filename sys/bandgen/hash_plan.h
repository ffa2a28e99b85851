// bandgen --hashed: the plan's filters and police rules placed in u32 hash
// tables (see hash_layout.h) on their way to the script or batch renderer.
// The qdiscs and classes are the plan's as they are; every filter comes
// after them, so the kernel binds each filter to its class once.
#pragma once

#include <cstdint>
#include <vector>

#include "hash_layout.h"
#include "hash_prefix6.h"

class kept_tables;

// An IPv6 list's layout and what its links need to be written: the
// scopes of its runs, each as long as its window's offset (see
// hash_prefix6.h), and the widest window of each address field; lines too
// short for that window are keyed in narrower ones, up to four a field. Its priorities come after
// the IPv4 list's (the kernel names their root lists after the IPv4 ones), and its tables take ids
// from the top down, so that they do not move when the IPv4 list needs
// one more or one less.
struct hash_layout6 {
  hash_layout layout;
  unsigned window_dst = 0, window_src = 0;
  // The shortest prefix that some window of the field keys.
  unsigned keyed_from_dst = 0, keyed_from_src = 0;
  std::vector<hash_prefix6> scopes;  // scope s is scopes[s - 1]
};

// Where the lists' filter lines (on the HTB root) and police rules (on
// the ingress qdisc, or with `upload_ifb` the IFB's filters in their
// stead) go, IPv4 and IPv6 apart.
// With shards each shard's HTB has filter lists and tables of its own:
// `shard_egress` and `shard_egress6` by shard, and `egress` and `egress6`
// then empty.
struct hashed_layouts {
  std::uint64_t filters = 0, police = 0;  // IPv4 and IPv6 lines together
  hash_layout egress, ingress;
  hash_layout6 egress6, ingress6;
  std::vector<hash_layout> shard_egress;
  std::vector<hash_layout6> shard_egress6;
};
struct shard_plan;
// With `tables`, numbered by the numbers kept there, which then become the
// layouts' own (hash_keep.h).
hashed_layouts plan_hashed_layouts(bool upload_ifb = false, const shard_plan *shards = nullptr,
                                   kept_tables *tables = nullptr);

// The list of `hashed_layouts` that a line of the plan goes to: its
// family's filters or police rules (the IFB's filters, which stand in for
// police rules, in theirs). Lines are numbered in plan order within each.
enum class hashed_list : std::uint8_t { filters, filters6, police, police6 };
struct filter_step;
struct police_step;
hashed_list list_of(const filter_step &f);
hashed_list list_of(const police_step &p);

// The plan of the lists with its filters placed in `layouts` (those of
// plan_hashed_layouts), into any sink: a renderer, or the update's
// recorder, which compares two such plans. The second form makes the
// layouts itself.
class plan_sink;
struct plan_arguments;
void write_hashed_plan(plan_sink &sink, const hashed_layouts &layouts, const plan_arguments &args);
void write_hashed_plan(plan_sink &sink, const plan_arguments &args);
