// Where each u32 filter goes in the hashed layout: a pure function from the
// ordered filter lines to tables, links and node handles that keeps the
// first match of the linear list for every packet.
//
// The lines are gathered into runs by window: the address field (destination,
// or source) and scope that a run keys on. A line on a prefix of /24 or
// longer joins the latest run of its window, wherever that run stands in the
// root list, unless a line between that run and the end of the list may
// match a packet it matches too: then it would jump ahead of a line that
// comes first, and it starts a run of its own instead. Lines of another
// scope, or with a prefix beside its own, never hold it back, so subscribers
// of several allocations listed in any order each fill their window's run.
// Each run hangs off one node of a priority's root list and is a small trie
// of 256-bucket tables keyed on the address's octets in turn: the run's own
// table on the first octet, one table per /8 on the second, per /16 on the
// third, per /24 on the last. A line shorter than /32 is copied into every
// last-octet bucket it covers; a /24 with no longer line beside it stands in
// its /16 table's bucket instead of filling a table of its own. Lines that no
// run takes (short prefixes, wildcards, mark-only lines, addresses not in
// plain dotted form) stay in the root list in their place, one node each. A
// packet walks the root list in order and, at a run's node, only the one
// path of buckets its address selects; where no node there matches, u32
// comes back and goes on after the run's node. So every line that may match
// a packet is tried in file order, and nothing that cannot match it stands
// before it.
//
// The planner works on 32-bit keys. IPv6 lines come to it as the 32 bits
// of a window of their address (see hash_prefix6.h), with a scope that
// names the address bits before the window and the whole prefix, which says
// whether two lines of different windows may match one packet: lines of
// different scopes never share a run, and a run's root link matches its
// scope.
//
// Tables are numbered in the trie's order, runs in the root list's order,
// except that the networks whose lines all come after those of every
// network numbered behind them take the last numbers, in the order they
// appear: a client added at the end in a network the file did not have
// brings tables of its own under new numbers and renumbers none.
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
#include "hash_prefix6.h"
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
  // IPv6 lines: each field's whole prefix, by which lines of different
  // windows are told apart (none: any address, or one not read).
  std::optional<hash_prefix6> dst6{}, src6{};
  // The bits of that prefix before the window, whose value the scope names.
  std::uint8_t dst_offset = 0, src_offset = 0;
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

// What a packet pays at one run: its root link, and below it at most
// `cost` - 1 nodes when its address is in the run's scope.
struct hash_run {
  hash_field field = hash_field::dst;
  std::uint32_t scope = 0;
  std::uint64_t cost = 0;
};

// Why a line stands where a packet may walk past it one node at a time.
enum class hash_why : std::uint8_t {
  unkeyed,    // no prefix a run takes on either field
  short_run,  // its window's run too short to pay for its tables
  no_table,   // its network without a table of its own: the tables ran out or a bucket was full
};

struct hash_unhashed {
  std::uint32_t line;
  hash_why why;
};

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
  std::vector<hash_run> run_costs;      // in root list order
  std::uint64_t root_lines = 0;         // lines standing in a root list
  std::vector<hash_unhashed> unhashed;  // the `linear` lines, in file order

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
  // A window's run waits for later lines past at most this many lines that
  // stand between it and the end of the list; past that it is closed.
  std::uint32_t blockers = 64;
};

hash_layout plan_hash_layout(std::span<const hash_filter> filters, hash_field preferred,
                             const hash_limits &limits = {});
