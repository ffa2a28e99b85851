/*
 * Recognises IPv6 list entries, parses them and tests prefixes for containment. parse_ip6_entry
 * reads the address and an optional length, then hands back the remainder as a view into the
 * caller's text, which must outlive the result. Parsed and masked prefixes go through clear_past,
 * so containment comes down to masking an address and comparing bytes.
 */
#include "ip6_entry.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool ends_address(char c) { return blank(c) || c == '/' || c == ',' || c == ';'; }

// With length 20, bytes 0 and 1 stay, byte 2 has keep 4 and is masked with 0xf0, and the rest
// become 0.
void clear_past(std::array<std::uint8_t, 16> &bytes, int length) {
  for (int i = 0; i < 16; ++i) {
    const int keep = length - 8 * i;
    if (keep >= 8) continue;
    bytes[i] &= keep <= 0 ? 0 : static_cast<std::uint8_t>(0xff << (8 - keep));
  }
}

}  // namespace

bool ip6_entry(std::string_view entry) {
  for (char c : entry) {
    if (c == ':') return true;
    if (blank(c) || c == '/') return false;
  }
  return false;
}

bool parse_ip6_address(const char *text, std::array<std::uint8_t, 16> &out) {
  in6_addr a{};
  if (inet_pton(AF_INET6, text, &a) != 1) return false;
  std::memcpy(out.data(), &a, 16);
  return true;
}

bool parse_ip6_address(std::string_view text, std::array<std::uint8_t, 16> &out) {
  // inet_pton takes no address longer than eight groups of four hex digits,
  // or six and a dotted quad (45 characters).
  char address[64];
  // A text of exactly 64 characters is refused too, as the terminating NUL needs the last byte.
  if (text.size() >= sizeof address) return false;
  std::memcpy(address, text.data(), text.size());
  address[text.size()] = '\0';
  return parse_ip6_address(static_cast<const char *>(address), out);
}

ip6_prefix ip6_masked(const std::array<std::uint8_t, 16> &address, int length) {
  ip6_prefix p{address, length};
  clear_past(p.bytes, length);
  return p;
}

bool ip6_prefix::contains(const std::array<std::uint8_t, 16> &address) const {
  std::array<std::uint8_t, 16> masked = address;
  clear_past(masked, length);
  return masked == bytes;
}

bool ip6_prefix::contains(const ip6_prefix &inner) const {
  // A shorter inner prefix spans more addresses than this one even when the bytes match: ::/0 is
  // not inside ::/64.
  if (inner.length < length) return false;
  return contains(inner.bytes);
}

bool ip6_prefix::any_address() const {
  for (std::uint8_t b : bytes)
    if (b) return false;
  return true;
}

ip6_parse parse_ip6_entry(std::string_view entry) {
  ip6_parse out;
  std::size_t i = 0;
  while (i < entry.size() && blank(entry[i])) ++i;
  const std::size_t start = i;
  while (i < entry.size() && !ends_address(entry[i])) ++i;
  if (!parse_ip6_address(entry.substr(start, i - start), out.prefix.bytes)) {
    out.fault = ip6_fault::address;
    return out;
  }
  // Has to come before the masking below, which would turn 1::/0 into :: as well.
  out.any = out.prefix.any_address();
  static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  out.mapped_ipv4 = std::memcmp(out.prefix.bytes.data(), mapped, sizeof mapped) == 0;
  // j looks ahead while i stays at the end of the address; without a slash, "::1 80" leaves " 80"
  // as the rest.
  std::size_t j = i;
  while (j < entry.size() && blank(entry[j])) ++j;
  if (j < entry.size() && entry[j] == '/') {
    ++j;
    while (j < entry.size() && blank(entry[j])) ++j;
    const std::size_t digits = j;
    int length = 0;
    while (j < entry.size() && entry[j] >= '0' && entry[j] <= '9') {
      // Growth stops once the value passes 128, so a long run of digits cannot overflow: 1290
      // stays at 129 and is still refused.
      if (length <= 128) length = length * 10 + (entry[j] - '0');
      ++j;
    }
    // A lone 0 is a valid length; 064 is not.
    if (j - digits > 1 && entry[digits] == '0') {
      out.fault = ip6_fault::prefix_zero;
      return out;
    }
    if (length > 128) {
      out.fault = ip6_fault::prefix_above;
      return out;
    }
    out.prefix.length = length;
    i = j;
  }
  clear_past(out.prefix.bytes, out.prefix.length);
  out.rest = entry.substr(i);
  return out;
}
