// IPv6 prefixes as the hashed layout keys on them. The layout's planner
// works on 32-bit keys; an IPv6 line reaches it through a window of its
// address: the 32 bits from bit `window` on (a multiple of 8), with the
// bits before the window as the line's scope. A line takes part only when
// its prefix reaches 24 bits into the window, so that it can be hashed on
// at least three of the window's bytes, as an IPv4 /24 is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hash_prefix.h"

struct hash_prefix6 {
  std::array<std::uint8_t, 16> addr{};  // bits past the length cleared
  std::uint8_t len = 0;

  bool operator==(const hash_prefix6 &) const = default;
};

// "addr/len", as the plan writes every IPv6 address.
std::optional<hash_prefix6> parse_hash_prefix6(std::string_view text);

// tc's own form of the prefix, "2001:db8::/32".
std::string prefix6_text(const hash_prefix6 &p);

// The first `len` bits of `p`.
hash_prefix6 truncated(const hash_prefix6 &p, unsigned len);

// The 32-bit key of `p` in the window at bit `window`, with its length in
// the window (at most 32); none when the prefix is shorter than window +
// `min_bits`. The hashed layout takes lines from 16 bits into a window (a
// business /40 among /56 prefixes stands in its /8 table's bucket).
std::optional<hash_prefix> window_key(const hash_prefix6 &p, unsigned window,
                                      unsigned min_bits = 24);

// The prefix that a key prefix within the window of `scope` (whose length
// is the window's offset) stands for.
hash_prefix6 widened(const hash_prefix6 &scope, hash_prefix key);

// The window for lines of these lengths: the one whose key ends where the
// most common length ends (a /56 delegated prefix: bits 24 to 55), so that
// the last table is keyed on the prefix's last byte and each line takes
// one bucket; lines longer than that share their prefix's bucket.
unsigned choose_window(std::span<const std::uint8_t> lengths);

// Where u32 reads, in the IPv6 header, the aligned 32-bit word that holds
// byte `byte` (0 to 15) of the destination or source address, and the mask
// of that byte within the word.
inline constexpr unsigned ip6_word_offset(bool dst, unsigned byte) {
  return (dst ? 24 : 8) + (byte & ~3u);
}
inline constexpr std::uint32_t ip6_byte_mask(unsigned byte) {
  return 0xffu << (8 * (3 - byte % 4));
}
