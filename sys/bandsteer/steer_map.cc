/*
 * Converts prefixes to trie keys and back, reads a map into a sorted list, and turns a live map
 * into a wanted list by touching only what differs. sync_map compares against one read_map
 * snapshot, updates before it deletes, and returns at the first error with the earlier changes
 * left in place.
 */
#include "steer_map.h"

#include <algorithm>
#include <cstring>
#include <set>

steer_key key_of(const steer_prefix &p) {
  steer_key k{};
  k.prefixlen = p.len;
  std::memcpy(k.addr, p.addr.data(), sizeof k.addr);
  return k;
}

steer_prefix prefix_of(const steer_key &k, std::uint32_t shard) {
  steer_prefix p;
  p.len = k.prefixlen;
  std::memcpy(p.addr.data(), k.addr, sizeof k.addr);
  p.shard = shard;
  return p;
}

std::vector<steer_prefix> read_map(const bpf_fd &map) {
  std::vector<steer_prefix> out;
  steer_key key{}, next{};
  bool first = true;
  while (map_next_key(map, first ? nullptr : &key, &next)) {
    first = false;
    std::uint32_t shard = 0;
    if (map_lookup(map, &next, &shard)) out.push_back(prefix_of(next, shard));
    key = next;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bpf_status sync_map(const bpf_fd &map, const std::vector<steer_prefix> &prefixes,
                    sync_counts &counts) {
  const std::vector<steer_prefix> held = read_map(map);
  const auto where = [](const steer_prefix &p) { return std::pair(p.addr, p.len); };
  std::set<std::pair<std::array<std::uint8_t, 16>, unsigned int>> wanted;
  for (const steer_prefix &p : prefixes) wanted.insert(where(p));
  std::set<steer_prefix> held_set(held.begin(), held.end());
  std::set<std::pair<std::array<std::uint8_t, 16>, unsigned int>> held_at;
  for (const steer_prefix &p : held) held_at.insert(where(p));
  for (const steer_prefix &p : prefixes) {
    if (held_set.count(p)) {
      ++counts.kept;
      continue;
    }
    ++(held_at.count(where(p)) ? counts.moved : counts.added);
    const steer_key k = key_of(p);
    const std::uint32_t shard = p.shard;
    if (bpf_status s = map_update(map, &k, &shard); !s.empty()) return s;
  }
  for (const steer_prefix &p : held) {
    // A moved prefix is still in held with its old shard; deleting its key would drop the entry
    // the loop above has just rewritten.
    if (wanted.count(where(p))) continue;
    const steer_key k = key_of(p);
    if (bpf_status s = map_delete(map, &k); !s.empty()) return s;
    ++counts.removed;
  }
  return {};
}
