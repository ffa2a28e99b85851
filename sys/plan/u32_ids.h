// How the kernel names u32 filters on one qdisc, which every layout, the
// update and the checks must agree with to name a node the kernel made.
// Each priority is a list of its own: the kernel names its root table
// itself, 800: for the first priority made on the qdisc, 801: for the
// next, and so on; a node it adds without a handle gets the next id of
// that list from 0x800 up. The table ids below 800: are left to us.
#pragma once

#include <cstdint>

// The root table of the first priority made on a qdisc, and of the n-th
// after it.
inline constexpr unsigned int first_root_table = 0x800;
inline constexpr unsigned int root_table_made(std::uint64_t n) {
  return static_cast<unsigned int>(first_root_table + n);
}
// Whether a table id is one the kernel names for a priority's root list.
inline constexpr bool root_table_id(unsigned int table) { return table >= first_root_table; }

// The id of the first node the kernel gives in one list, and of the next.
inline constexpr unsigned int first_node_id = 0x800;
inline constexpr unsigned int next_node_id(unsigned int last) {
  return last ? last + 1 : first_node_id;
}

// The largest table id a layout may give: the ones below the roots.
inline constexpr unsigned int last_own_table = first_root_table - 1;
// Node ids in one bucket, and in one priority's root list.
inline constexpr unsigned int nodes_per_list = 0xfff;

// At most this many filters go into one u32 priority: each priority is a
// list of its own with 4,095 node ids, and the kernel hands out the ids of
// one list from 0x800 up only for the first 2,048 filters before it wraps
// (and a later filter would sort before an earlier one).
inline constexpr std::uint64_t filters_per_prio = 2048;
// The first priority of the IPv6 blocks, far above any the IPv4 blocks
// reach (the device runs out of u32 tables first), so that neither moves
// when the other family's filters come and go.
inline constexpr unsigned int ipv6_first_prio = 32768;
