// IPv6 entries of dst and src lists: an address in any form inet_pton
// takes, optionally "/" and a prefix length, then the same port list as an
// IPv4 entry. An address without a prefix length is one address (/128).
// The reader refuses what tc would refuse or read otherwise, so every
// IPv6 entry that reaches the programs parses.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// IPv4 entries never hold a colon, so this tells the two kinds apart.
bool ip6_entry(std::string_view entry);

struct ip6_prefix {
  std::array<std::uint8_t, 16> bytes{};  // network order, bits past `length` cleared
  int length = 128;

  bool contains(const std::array<std::uint8_t, 16> &address) const;
  bool contains(const ip6_prefix &inner) const;
  bool any_address() const;  // the address is :: (whatever the length)
  bool operator==(const ip6_prefix &) const = default;
};

enum class ip6_fault {
  none,
  address,       // inet_pton refuses the address
  prefix_above,  // the length is above 128
  prefix_zero,   // the length starts with 0 (tc would read it as octal)
};

struct ip6_parse {
  ip6_fault fault = ip6_fault::none;
  ip6_prefix prefix;
  bool any = false;          // the address is :: before masking
  bool mapped_ipv4 = false;  // ::ffff:a.b.c.d
  std::string_view rest;     // the ports, as written
};

// Reads an entry of the reader's IPv6 shape.
ip6_parse parse_ip6_entry(std::string_view entry);

// `address` cut to its first `length` bits.
ip6_prefix ip6_masked(const std::array<std::uint8_t, 16> &address, int length);

// The address text alone (for look-ups); false when inet_pton refuses it.
bool parse_ip6_address(const char *text, std::array<std::uint8_t, 16> &out);
// The same for text that is not NUL-terminated, without an allocation.
bool parse_ip6_address(std::string_view text, std::array<std::uint8_t, 16> &out);
