// Where each u32 filter goes in the hashed layout: a pure function from the
// ordered filter lines to tables, links and node handles that keeps the
// first match of the linear list for every packet.
//
// The lines are cut into runs: maximal stretches of lines that all match one
// address field (destination, or source) on a prefix of /24 or longer. Each
// run hangs off one node of a priority's root list and is a small trie of
// 256-bucket tables keyed on the address's octets in turn: the run's own
// table on the first octet, one table per /8 on the second, per /16 on the
// third, per /24 on the last. A line shorter than /32 is copied into every
// last-octet bucket it covers. Lines that no run takes (short prefixes,
// wildcards, mark-only lines, addresses not in plain dotted form) stay in
// the root list in their place, one node each. A packet walks the root list
// in order and, at a run's node, only the one path of buckets its address
// selects; where no node there matches, u32 comes back and goes on after
// the run's node. So every line that may match a packet is tried in file
// order, and nothing that cannot match it stands before it.
//
// The planner works on 32-bit keys. IPv6 lines come to it as the 32 bits
// of a window of their address (see hash_prefix6.h), with a scope that
// names the address bits before the window: lines of different scopes
// never share a run, and a run's root link matches its scope.
//
// When the tables run out (a device has about 2,000), the /24 networks with
// the fewest lines get no table of their own; their lines stand in their
// /16 table's bucket in file order. A bucket holds at most 4,095 nodes; a
// run that would need more is split in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hash_prefix.h"
#include "u32_ids.h"

enum class hash_field : std::uint8_t { dst, src };

// Where u32 reads the address in the IPv4 header.
inline constexpr unsigned field_offset(hash_field f) { return f == hash_field::dst ? 16 : 12; }

// What the layout needs of one filter line: the prefix it limits each
// address field to, where it matches that field on a plain prefix.
struct hash_filter {
  std::optional<hash_prefix> dst;
  std::optional<hash_prefix> src;
  std::uint32_t dst_scope = 0, src_scope = 0;
};

// One u32 node: priority, table, bucket and node id. The root list of a
// priority is the table root_table(prio), with one bucket.
struct hash_place {
  std::uint32_t prio = 1;
  std::uint16_t table = 0;
  std::uint16_t bucket = 0;
  std::uint16_t node = 0;

  bool operator==(const hash_place &) const = default;
};

// bandgen makes the priorities in ascending order on a fresh qdisc, so
// the kernel names priority 1's root list first.
inline constexpr std::uint16_t root_table(std::uint32_t prio) {
  return static_cast<std::uint16_t>(root_table_made(prio - 1));
}
inline constexpr bool in_root(const hash_place &p) { return root_table_id(p.table); }

// A table of 256 buckets, made under priority `prio`.
struct hash_table {
  std::uint32_t prio = 1;
  std::uint16_t id = 0;
};

// A node that sends the packet on into table `target`, bucket: the
// `octet`-th octet (1 to 4) of its `field` address.
struct hash_link {
  hash_place at;
  hash_field field = hash_field::dst;
  std::optional<hash_prefix> match;  // none: every packet of the run's scope
  std::uint32_t scope = 0;
  std::uint8_t octet = 1;
  std::uint16_t target = 0;
};

inline constexpr std::uint32_t octet_mask(unsigned octet) { return 0xffu << (8 * (4 - octet)); }

struct hash_layout {
  std::vector<hash_table> tables;  // in ascending priority
  std::vector<hash_link> links;
  // The copies of filter i are copies[first[i]] up to copies[first[i + 1]].
  std::vector<std::uint32_t> first;
  std::vector<hash_place> copies;
  std::uint32_t prios = 0;  // how many priorities, from hash_limits::first_prio
  std::uint64_t runs = 0;
  // Lines a packet may have to walk past one by one: those in a root list
  // or in a bucket above the last-octet tables.
  std::uint64_t linear = 0;
  // The most nodes one packet visits (links included) before it is
  // classified or falls through.
  std::uint64_t worst = 0;

  std::span<const hash_place> places(std::size_t i) const {
    return {copies.data() + first[i], copies.data() + first[i + 1]};
  }
};

struct hash_limits {
  // Table ids bandgen may give; the kernel's own root lists take 800 up.
  std::uint16_t first_table = 1;
  std::uint16_t last_table = last_own_table;
  std::uint32_t nodes = nodes_per_list;
  // A shorter run costs more than its lines walked in a row.
  std::uint32_t min_run = 8;
  // The shortest prefix a run takes.
  std::uint8_t min_len = 24;
  // The first priority, and the name the kernel gives its root list; the
  // next priorities' lists are named in turn.
  std::uint32_t first_prio = 1;
  std::uint16_t first_root = first_root_table;
};

hash_layout plan_hash_layout(std::span<const hash_filter> filters, hash_field preferred,
                             const hash_limits &limits = {});
