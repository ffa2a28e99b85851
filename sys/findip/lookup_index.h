// Every entry of the lists read once, indexed by the block it takes, so
// that each address is answered by a few hash look-ups (one per prefix
// length in use) instead of a walk over every entry.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "block_table.h"
#include "lists.h"

class lookup_index {
 public:
  // Indexes the lists as they stand; they must not change while it lives.
  lookup_index();

  struct owner {
    const q_class *q;
    const q_client *c;
  };

  // The entries that contain `address` (host byte order), as positions in
  // configuration order: classes, clients, each client's source entries
  // before its destination entries. Replaces what `out` held.
  void matches(std::uint32_t address, std::vector<std::uint32_t> &out) const;
  // The same for an IPv6 address (network order): IPv6 entries alone.
  void matches(const std::array<std::uint8_t, 16> &address, std::vector<std::uint32_t> &out) const;
  const owner &owner_of(std::uint32_t position) const { return owners_[owner_at_[position]]; }

 private:
  std::vector<owner> owners_;
  std::vector<std::uint32_t> owner_at_;  // entry position -> index in owners_
  std::vector<std::uint32_t> any_;       // entries that take every address
  // (prefix length << 32 | network) -> the last entry of that block; each
  // entry links to the one before it of the same block.
  block_table last_of_block_;
  std::vector<std::uint32_t> previous_;
  std::uint64_t lengths_ = 0;  // bit n: some entry has prefix length n

  // The IPv6 entries on their own, so that IPv4 look-ups walk no more than
  // before: (prefix length, network) -> the last entry of that block.
  struct block6_key {
    std::array<std::uint8_t, 16> net;
    int length;
    bool operator==(const block6_key &) const = default;
  };
  struct block6_hash {
    std::size_t operator()(const block6_key &k) const;
  };
  std::vector<std::uint32_t> any6_;
  std::unordered_map<block6_key, std::uint32_t, block6_hash> last_of_block6_;
  std::bitset<129> lengths6_;
};
