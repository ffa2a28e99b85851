// One destination or source entry as the kernel ends up reading it. bandgen
// writes the address with its prefix (joined across blanks around the "/")
// and one port clause per further token; tc then reads each address group
// and the prefix with strtoul's base 0, so a number written with a leading
// 0 is octal, and one holding 8 or 9 after that 0 is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct entry_view {
  std::string_view address;  // the dotted text before "/", blanks cut
  std::string_view prefix;   // the digits after "/"
  std::string_view rest;     // what follows: the ports

  // Every further token, as written; the first with take_port.
  std::vector<std::string_view> ports() const;
  bool has_ports() const;
};

// Cuts the next port token off the front of `rest`; empty when none is left.
std::string_view take_port(std::string_view &rest);

// Splits an entry of the reader's shape: four dotted groups of digits,
// blanks, "/", blanks, digits, then a list of ports.
entry_view split_entry(std::string_view entry);

// `digits` read as tc reads a number: octal after a leading 0, decimal
// otherwise. Empty when tc refuses the text or its value is above `most`.
std::optional<std::uint32_t> tc_number(std::string_view digits, std::uint32_t most);

// The addresses an entry's address match takes: `net` with the bits under
// `mask` (host byte order). Empty when tc refuses the address or prefix:
// then no filter exists and the entry takes nothing.
struct address_block {
  std::uint32_t net = 0;
  std::uint32_t mask = 0;
  bool contains(std::uint32_t host_order) const { return (host_order & mask) == net; }
  bool contains(const address_block &inner) const {
    return (inner.mask & mask) == mask && (inner.net & mask) == net;
  }
};
std::optional<address_block> block_of(const entry_view &entry);
// The same for the text of a filter line's address clause, "address/length".
std::optional<address_block> tc_prefix(std::string_view written);

// An address that bandgen leaves out of every filter line that also
// matches a port (so such a line takes any address): the first seven
// characters read "0.0.0.0".
bool wildcard_address(std::string_view address);

// A port clause written for `token` is "match ip Xport N 0xffff" with N
// read like atoi; empty when tc refuses that N (above 65535).
std::optional<std::uint32_t> port_value(std::string_view token);
// The port of a line's clause, written as that number: empty when tc
// refuses it (outside 0 to 65535).
std::optional<std::uint32_t> tc_port(int written);
