#include "hash_prefix.h"

#include <cstdio>

namespace {

// One decimal octet without a leading zero (tc would read "010" as octal).
bool take_number(std::string_view &text, unsigned limit, unsigned &out) {
  std::size_t n = 0;
  unsigned value = 0;
  // Stopping at three digits keeps the value below 1000, so it cannot overflow; a fourth digit is
  // refused below.
  while (n < text.size() && n < 3 && text[n] >= '0' && text[n] <= '9') {
    value = value * 10 + static_cast<unsigned>(text[n] - '0');
    ++n;
  }
  if (n == 0 || (n > 1 && text[0] == '0') || value > limit) return false;
  if (n < text.size() && text[n] >= '0' && text[n] <= '9') return false;
  text.remove_prefix(n);
  out = value;
  return true;
}

bool take_char(std::string_view &text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<hash_prefix> parse_hash_prefix(std::string_view text) {
  std::uint32_t addr = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned octet = 0;
    if (i > 0 && !take_char(text, '.')) return std::nullopt;
    if (!take_number(text, 255, octet)) return std::nullopt;
    addr = addr << 8 | octet;
  }
  unsigned len = 0;
  if (!take_char(text, '/') || !take_number(text, 32, len) || !text.empty()) return std::nullopt;
  return hash_prefix{addr & prefix_mask(len), static_cast<std::uint8_t>(len)};
}

std::string prefix_text(hash_prefix p) {
  // Even a length of 255 would need only 20 bytes with the NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u/%u", p.addr >> 24, p.addr >> 16 & 255,
                p.addr >> 8 & 255, p.addr & 255, static_cast<unsigned>(p.len));
  return text;
}
