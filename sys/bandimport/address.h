// The addresses and prefixes of a cell, checked and written the one way
// the configuration and tc read alike: IPv4 in dotted decimal without
// leading zeros (tc would read them as octal), IPv6 as inet_ntop writes it,
// each with its prefix length.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class family : std::uint8_t { ipv4, ipv6 };

struct prefix {
  family kind = family::ipv4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  int length = 0;

  std::string text() const;  // "192.0.2.0/24", "2001:db8::/56"
  // Whether `other` lies inside this prefix (or is the same).
  bool covers(const prefix &other) const;
  // IPv4 before IPv6, then by address, then the shorter prefix first.
  friend bool operator<(const prefix &a, const prefix &b);
  friend bool operator==(const prefix &a, const prefix &b) = default;
};

// Which families a cell may hold: the IPv4 and IPv6 columns one each, a
// column of addresses both.
enum class cell_families { ipv4, ipv6, both };

struct prefix_reading {
  bool ok = false;
  prefix value;
  std::string piece;    // the address as the cell gives it, for the message
  std::string problem;  // why it was refused
};

// Splits a cell at commas (and blanks around them) and reads each piece:
// an address alone is one host (/32, /128); a prefix must have no bits
// set past its length, since tc would silently take another network.
std::vector<prefix_reading> read_prefixes(std::string_view cell, cell_families allowed);
