/*
 * Reads and writes IPv6 prefixes and maps them to and from the 32-bit keys that hashing works on.
 * window_key cuts four bytes out of an address and widened puts them back behind a scope, so bits
 * past the window's end do not survive the round trip. Both work on whole bytes, so offsets must
 * be multiples of 8.
 */
#include "hash_prefix6.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

std::optional<hash_prefix6> parse_hash_prefix6(std::string_view text) {
  const std::size_t slash = text.find('/');
  // 45 characters plus the terminator inet_pton needs just fill host.
  if (slash == std::string_view::npos || slash > 45) return std::nullopt;
  char host[46];
  std::memcpy(host, text.data(), slash);
  host[slash] = '\0';
  hash_prefix6 p;
  if (inet_pton(AF_INET6, host, p.addr.data()) != 1) return std::nullopt;
  std::string_view len = text.substr(slash + 1);
  // Three digits at most keep n under 1000, so it cannot wrap before the range check.
  if (len.empty() || len.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 128) return std::nullopt;
  p.len = static_cast<std::uint8_t>(n);
  return truncated(p, n);
}

std::string prefix6_text(const hash_prefix6 &p) {
  char host[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, p.addr.data(), host, sizeof host);
  return std::string(host) + "/" + std::to_string(p.len);
}

hash_prefix6 truncated(const hash_prefix6 &p, unsigned len) {
  hash_prefix6 out = p;
  out.len = static_cast<std::uint8_t>(std::min(len, unsigned{p.len}));
  for (unsigned byte = 0; byte < 16; ++byte) {
    const unsigned kept = out.len > 8 * byte ? std::min(8u, out.len - 8 * byte) : 0;
    // For length 12, byte 1 keeps 4 bits: 0xff00 >> 4 is 0xff0, cut to 0xf0.
    out.addr[byte] &= static_cast<std::uint8_t>(kept == 0 ? 0 : 0xff00u >> kept);
  }
  return out;
}

std::optional<hash_prefix> window_key(const hash_prefix6 &p, unsigned window, unsigned min_bits) {
  // Past 96 the four-byte read would run off the address.
  if (window > 96 || p.len < window + min_bits) return std::nullopt;
  const unsigned b = window / 8;
  const std::uint32_t addr = std::uint32_t{p.addr[b]} << 24 | std::uint32_t{p.addr[b + 1]} << 16 |
                             std::uint32_t{p.addr[b + 2]} << 8 | p.addr[b + 3];
  return hash_prefix{addr, static_cast<std::uint8_t>(std::min(32u, p.len - window))};
}

hash_prefix6 widened(const hash_prefix6 &scope, hash_prefix key) {
  hash_prefix6 out = scope;
  const unsigned b = scope.len / 8;
  for (unsigned k = 0; k < 4 && b + k < 16; ++k)
    out.addr[b + k] = static_cast<std::uint8_t>(key.addr >> (8 * (3 - k)));
  out.len = static_cast<std::uint8_t>(scope.len + key.len);
  // Clears any key bits past key.len.
  return truncated(out, out.len);
}

unsigned choose_window(std::span<const std::uint8_t> lengths) {
  std::array<std::uint64_t, 129> count{};
  for (std::uint8_t len : lengths) ++count[len];
  // Ties go to the shorter length: its window takes the longer lines too.
  unsigned best = 24;
  for (unsigned len = 25; len <= 128; ++len)
    if (count[len] > count[best]) best = len;
  if (count[best] == 0) return 0;
  // Rounds up to a whole byte: 60 gives 35 / 8 * 8 = 32, 56 gives 24.
  return best <= 32 ? 0 : (best - 32 + 7) / 8 * 8;
}
