// First match: a filter line takes a packet only when no line before it
// does. This finds, for each line, an earlier line of another client that
// takes every packet the line could take (one line alone: its blocks hold
// this line's, and its ports and mark are this line's or none). Lines
// covered only by several earlier lines together are not found.
#pragma once

#include <bit>
#include <bitset>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "filter_lines.h"

class shadow_finder {
 public:
  static constexpr std::uint32_t none = ~std::uint32_t{0};

  // Returns the number (counted from 0 over every line added so far) of the
  // earliest line of another client that covers `f`, or none; then adds
  // `f` as the next line, of client `client`. Lines tc refuses cover
  // nothing and are covered by nothing.
  std::uint32_t add(const filter_line &f, std::uint32_t client);

 private:
  struct key {
    std::uint64_t dst, src;  // prefix length << 32 | network
    std::int32_t dport, sport, mark;
    bool operator==(const key &) const = default;
  };
  struct key_hash {
    std::size_t operator()(const key &k) const;
  };
  // The earliest line with that key, and the earliest of a client other
  // than that line's.
  struct earliest {
    std::uint32_t line, client, other_line;
  };

  // IPv6 lines cover IPv6 lines alone; the same search over their blocks.
  struct key6 {
    ip6_prefix dst, src;
    std::int32_t dport, sport, mark;
    bool operator==(const key6 &) const = default;
  };
  struct key6_hash {
    std::size_t operator()(const key6 &k) const;
  };
  std::uint32_t add6(const filter_line &f, std::uint32_t client, std::uint32_t number);
  std::unordered_map<key6, earliest, key6_hash> lines6_;
  std::bitset<129> dst6_lengths_, src6_lengths_;

  std::unordered_map<key, earliest, key_hash> lines_;
  std::uint64_t dst_lengths_ = 0, src_lengths_ = 0;  // bit n: a block of length n
  std::uint32_t count_ = 0;
};
