#include "u32_match.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Offsets in the IP header (and past it, for the ports, without options
// or IPv6 extension headers, as tc assumes).
constexpr int ip_src_at = 12;
constexpr int ip_dst_at = 16;
constexpr int ip_ports_at = 20;
constexpr int ip6_src_at = 8;
constexpr int ip6_dst_at = 24;
constexpr int ip6_ports_at = 40;

// A number as tc reads one: strtoul in base 0, all of the text, at most
// `most`.
bool tc_number(std::string_view text, unsigned long most, unsigned long &out) {
  const std::string copy(text);
  char *end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(copy.c_str(), &end, 0);
  if (copy.empty() || end == copy.c_str() || *end != '\0' || errno != 0 || v > most) {
    return false;
  }
  out = v;
  return true;
}

std::string refused(const u32_match &m, const char *why) {
  return "tc refuses " + std::string(m.address) + ": " + why;
}

// ADDRESS[/LENGTH] split at the "/"; no length means all of the address.
void split_prefix(std::string_view text, std::string_view &address, std::string_view &length,
                  bool &has_length) {
  const std::size_t slash = text.find('/');
  has_length = slash != std::string_view::npos;
  address = text.substr(0, slash);
  length = has_length ? text.substr(slash + 1) : std::string_view{};
}

// One to four dotted groups, each a number to 255; missing groups are 0.
bool ipv4_address(std::string_view text, std::uint32_t &out) {
  out = 0;
  int group = 0;
  for (;;) {
    const std::size_t dot = text.find('.');
    unsigned long v = 0;
    if (group == 4 || !tc_number(text.substr(0, dot), 255, v)) {
      return false;
    }
    out |= static_cast<std::uint32_t>(v) << (24 - 8 * group);
    ++group;
    if (dot == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(dot + 1);
  }
}

std::uint32_t prefix_mask(unsigned long length) {
  return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
}

// Two clauses on one word become one key when they agree on the bits
// both compare.
bool pack_key(const u32_key &k, u32_matches &out, std::string &error) {
  for (u32_key &have : out.keys) {
    if (have.off == k.off && have.offmask == k.offmask) {
      if ((have.val ^ k.val) & have.mask & k.mask) {
        error = "tc refuses two clauses that ask different values of the same bits";
        return false;
      }
      have.val |= k.val;
      have.mask |= k.mask;
      return true;
    }
  }
  out.keys.push_back(k);
  return true;
}

bool add_ipv4(const u32_match &m, int at, u32_matches &out, std::string &error) {
  std::string_view address, length;
  bool has_length = false;
  split_prefix(m.address, address, length, has_length);
  std::uint32_t a = 0;
  unsigned long bits = 32;
  if (!ipv4_address(address, a)) {
    error = refused(m, "not an IPv4 address tc reads");
    return false;
  }
  if (has_length && !tc_number(length, 32, bits)) {
    error = refused(m, "not a prefix length from 0 to 32");
    return false;
  }
  const std::uint32_t mask = prefix_mask(bits);
  return pack_key({a & mask, mask, at, 0}, out, error);
}

// One key for every 32-bit word the prefix touches: none for /0.
bool add_ipv6(const u32_match &m, int at, u32_matches &out, std::string &error) {
  std::string_view address, length;
  bool has_length = false;
  split_prefix(m.address, address, length, has_length);
  in6_addr a{};
  unsigned long bits = 128;
  if (inet_pton(AF_INET6, std::string(address).c_str(), &a) != 1) {
    error = refused(m, "not an IPv6 address");
    return false;
  }
  if (has_length && !tc_number(length, 128, bits)) {
    error = refused(m, "not a prefix length from 0 to 128");
    return false;
  }
  for (unsigned int word = 0; word * 32 < bits; ++word) {
    std::uint32_t v;
    std::memcpy(&v, a.s6_addr + 4 * word, sizeof v);
    const std::uint32_t mask = prefix_mask(std::min<unsigned long>(bits - word * 32, 32));
    if (!pack_key({ntohl(v) & mask, mask, at + 4 * static_cast<int>(word), 0}, out, error)) {
      return false;
    }
  }
  return true;
}

// Destination ports are the lower half of the word, source ports the upper.
bool add_port(const u32_match &m, int at, bool source, u32_matches &out, std::string &error) {
  if (m.value > 0xffff || m.mask > 0xffff) {
    error = "tc refuses the port " + std::to_string(m.value) + ": above 65535";
    return false;
  }
  const int shift = source ? 16 : 0;
  return pack_key({(m.value & m.mask) << shift, m.mask << shift, at, 0}, out, error);
}

}  // namespace

bool add_match(const u32_match &m, u32_matches &out, std::string &error) {
  switch (m.kind) {
    case u32_match_kind::ip_dst:
      return add_ipv4(m, ip_dst_at, out, error);
    case u32_match_kind::ip_src:
      return add_ipv4(m, ip_src_at, out, error);
    case u32_match_kind::ip_dport:
      return add_port(m, ip_ports_at, false, out, error);
    case u32_match_kind::ip_sport:
      return add_port(m, ip_ports_at, true, out, error);
    case u32_match_kind::ip6_dst:
      return add_ipv6(m, ip6_dst_at, out, error);
    case u32_match_kind::ip6_src:
      return add_ipv6(m, ip6_src_at, out, error);
    case u32_match_kind::ip6_dport:
      return add_port(m, ip6_ports_at, false, out, error);
    case u32_match_kind::ip6_sport:
      return add_port(m, ip6_ports_at, true, out, error);
    case u32_match_kind::mark:
      // Each mark clause is an attribute of its own; the kernel keeps the
      // last.
      if (m.value & ~m.mask) {
        error = "tc refuses the mark " + std::to_string(m.value) + ": bits outside its mask";
        return false;
      }
      out.mark = u32_mark{m.value, m.mask};
      return true;
    case u32_match_kind::word:
      return pack_key({m.value & m.mask, m.mask, m.at, 0}, out, error);
  }
  return false;
}
