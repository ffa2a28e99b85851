// A device's tree split over several HTBs under mq, one per TX queue
// (bandgen --shards K): one HTB classifies and dequeues under one root
// lock, so one HTB is one core's worth of shaping whatever the machine.
//
// Whole classes go to shards, so that a class's sharing and ceiling stay
// exact inside one HTB. A packet reaches a shard by its destination (the
// steering program on clsact egress looks it up in a map of every
// destination prefix of the file), so classes whose destinations overlap
// stay together: first match among them then holds as in one HTB. A class
// with a client that any destination may reach (selected by a mark or by
// sources alone, an entry of 0.0.0.0 with ports, an address the steering
// cannot read) overlaps every class, and the file then makes one group.
//
// Ids: mq is the root 1:, shard s is the HTB s+2: under mq's class 1:s+1,
// its default class s+2:0x10+s. Classes keep the one device-wide minor
// numbering of class_ids.h (a leaf qdisc takes its client's minor as its
// major), with the shard's HTB handle as their major; the shard handles
// and the default minors all lie below first_minor, so no shard handle
// meets a leaf qdisc's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "class_ids.h"

inline constexpr unsigned int max_shards = 14;
inline constexpr unsigned int mq_root_major = 1;
inline constexpr unsigned int shard_major(unsigned int shard) { return 2 + shard; }
inline constexpr unsigned int shard_default_minor(unsigned int shard) {
  return default_class_minor + shard;
}
static_assert(shard_major(max_shards - 1) < default_class_minor);
static_assert(shard_default_minor(max_shards - 1) < first_minor);

// Unknown destinations (and packets that are not IP) go to this shard.
inline constexpr unsigned int default_shard = 0;

// One destination prefix of the file, as the steering map keys it: IPv4
// mapped into IPv6 (::ffff:a.b.c.d, length 96 + its own).
struct steer_prefix {
  std::array<std::uint8_t, 16> addr{};
  unsigned int len = 0;  // 0 to 128
  unsigned int shard = 0;
  auto operator<=>(const steer_prefix &) const = default;
};

// The IPv4-mapped form of an entry's address, or false for an address the
// steering cannot read.
bool steer_prefix_of(const std::string &address, bool ipv6, steer_prefix &out);

// Why packets of a client may be for any destination, so that no steering
// by destination can keep its class apart from the others: selected by a
// mark or by sources alone, or a destination entry (`entry`) of 0.0.0.0 or
// :: with ports, or one the steering cannot read.
enum class unsteerable { no, mark_only, sources_only, wildcard, unreadable };
struct q_client;
unsteerable unsteerable_client(const q_client &c, std::size_t &entry);

struct shard_plan {
  unsigned int count = 0;                 // 0: one HTB, as without --shards
  std::vector<unsigned int> class_shard;  // per class, in list order
  std::vector<unsigned int> class_group;  // the first class of its group
  std::vector<bool> class_unsteerable;    // reachable by any destination
  std::vector<std::uint64_t> shard_clients;
  std::vector<steer_prefix> prefixes;  // sorted, each once
  unsigned int groups = 0;

  unsigned int major_of_class(std::size_t index) const {
    return count ? shard_major(class_shard[index]) : 1;
  }
};

// Where bandsteer pins the steering program and its map for a device,
// and where the tc line that attaches the program finds it.
std::string default_pin_dir(const char *dev);
std::string program_pin(const std::string &dir);
std::string map_pin(const std::string &dir);

// The shards of the lists as they stand: groups of overlapping classes,
// the largest first, each to the shard with the fewest clients so far.
//
// With shards kept from an earlier plan of the same count (shard_keep.h),
// every class the kept plan names stays in its shard, and only the groups
// that have no such class are balanced, among the kept ones; classes that
// a new overlap joins go together to the shard of the group's largest
// kept class (most clients, the first of them in list order). When any
// class is reachable by any destination the one group stays in the
// default shard, where unknown destinations are steered. Kept shards of
// another count are not used. `kept`, when given, then holds this plan.
class kept_shards;
shard_plan plan_shards(unsigned int count, kept_shards *kept = nullptr);
