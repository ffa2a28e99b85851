// An IPv4 prefix as a hashed u32 layout keys on it. Only the plain form
// (four decimal octets, a "/" and a length from 0 to 32) is read; anything
// else tc might still accept (octal or hex octets, fewer octets, names) is
// left unread, and a filter with such an address keeps its place in the
// linear order instead of going into a hash table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct hash_prefix {
  std::uint32_t addr = 0;  // host order, bits past the length cleared
  std::uint8_t len = 0;

  bool operator==(const hash_prefix &) const = default;
};

std::optional<hash_prefix> parse_hash_prefix(std::string_view text);

// "a.b.c.d/len".
std::string prefix_text(hash_prefix p);

inline constexpr std::uint32_t prefix_mask(unsigned len) {
  return len == 0 ? 0 : ~std::uint32_t{0} << (32 - len);
}
