// The steering map's contents: every destination prefix of the file with
// its shard, and the in-place change of a map that holds another file's.
#pragma once

#include <cstdint>
#include <vector>

#include "bpf_object.h"
#include "shards.h"
#include "steer_program.h"

// At most this many prefixes: the trie allocates as entries come, so the
// bound costs nothing until it is reached.
inline constexpr unsigned int steer_map_capacity = 1u << 20;

steer_key key_of(const steer_prefix &p);
steer_prefix prefix_of(const steer_key &k, std::uint32_t shard);

// What an in-place change did.
struct sync_counts {
  std::uint64_t added = 0, moved = 0, removed = 0, kept = 0;
};

// Makes `map` hold `prefixes` and nothing else: the new and moved ones
// first, then the ones the file no longer has are removed, so that no
// address is without an entry on its way from one shard to another.
bpf_status sync_map(const bpf_fd &map, const std::vector<steer_prefix> &prefixes,
                    sync_counts &counts);

// Every entry of `map`, sorted.
std::vector<steer_prefix> read_map(const bpf_fd &map);
