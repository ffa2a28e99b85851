// bandgen --hashed: the plan's filters and police rules placed in u32 hash
// tables (see hash_layout.h) on their way to the script or batch renderer.
// The qdiscs and classes are the plan's as they are; every filter comes
// after them, so the kernel binds each filter to its class once.
#pragma once

#include <cstdint>
#include <string>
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
  std::vector<hash_prefix6> scopes;  // scope s is scopes[s - 1]
};

// Where the lists' filter lines (on the HTB root) and police rules (on
// the ingress qdisc, or with `upload_ifb` the IFB's filters in their
// stead) go, IPv4 and IPv6 apart.
struct hashed_layouts {
  std::uint64_t filters = 0, police = 0;  // IPv4 and IPv6 lines together
  hash_layout egress, ingress;
  hash_layout6 egress6, ingress6;
};
// With `tables`, numbered by the numbers kept there, which then become the
// layouts' own (hash_keep.h).
hashed_layouts plan_hashed_layouts(bool upload_ifb = false, kept_tables *tables = nullptr);

// Past this many nodes on a packet's way, lines that stand in linear order
// are worth a word on standard error.
inline constexpr std::uint64_t quiet_worst = 16;

// The one line (with its newline) that says how many lines are not hashed
// and how many nodes a packet may visit; empty when the layout is cheap.
std::string hashed_note(const hashed_layouts &s);

// The plan of the lists with its filters placed in `layouts` (those of
// plan_hashed_layouts), into any sink: a renderer, or the update's
// recorder, which compares two such plans. The second form makes the
// layouts itself.
class plan_sink;
struct plan_arguments;
void write_hashed_plan(plan_sink &sink, const hashed_layouts &layouts, const plan_arguments &args);
void write_hashed_plan(plan_sink &sink, const plan_arguments &args);
