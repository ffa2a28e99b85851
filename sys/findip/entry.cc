/*
 * Cuts an entry into address, prefix and port text, then turns those pieces into numbers under the
 * rules tc applies. split_entry only slices, so its views point into the caller's text, which must
 * outlive them. block_of and the port functions do the judging, and report a refusal as an empty
 * optional.
 */
#include "entry.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// bandgen's token delimiters; the reader lets only blanks, tabs and commas
// reach an entry.
bool delimiter(char c) { return blank(c) || c == ',' || c == '\r' || c == '\n' || c == ';'; }

}  // namespace

entry_view split_entry(std::string_view entry) {
  entry_view v;
  std::size_t i = 0;
  while (i < entry.size() && delimiter(entry[i])) {
    ++i;
  }
  std::size_t start = i;
  while (i < entry.size() && entry[i] != '/' && !delimiter(entry[i])) {
    ++i;
  }
  v.address = entry.substr(start, i - start);
  while (i < entry.size() && blank(entry[i])) {
    ++i;
  }
  if (i < entry.size() && entry[i] == '/') {
    ++i;
    while (i < entry.size() && blank(entry[i])) {
      ++i;
    }
    start = i;
    while (i < entry.size() && !delimiter(entry[i])) {
      ++i;
    }
    v.prefix = entry.substr(start, i - start);
  }
  v.rest = entry.substr(i);
  return v;
}

std::string_view take_port(std::string_view &rest) {
  std::size_t i = 0;
  while (i < rest.size() && delimiter(rest[i])) {
    ++i;
  }
  const std::size_t start = i;
  while (i < rest.size() && !delimiter(rest[i])) {
    ++i;
  }
  const std::string_view token = rest.substr(start, i - start);
  rest.remove_prefix(i);
  return token;
}

std::vector<std::string_view> entry_view::ports() const {
  std::vector<std::string_view> out;
  // Consumes a copy, so `rest` stays whole for later calls; trailing delimiters alone give an
  // empty token and end the loop.
  std::string_view r = rest;
  for (std::string_view p = take_port(r); !p.empty(); p = take_port(r)) {
    out.push_back(p);
  }
  return out;
}

bool entry_view::has_ports() const {
  std::string_view r = rest;
  return !take_port(r).empty();
}

std::optional<std::uint32_t> tc_number(std::string_view digits, std::uint32_t most) {
  if (digits.empty()) {
    return std::nullopt;
  }
  // A lone "0" stays decimal. "010" gives 8, while "08" is refused because 8 is no octal digit.
  const std::uint32_t base = digits.size() > 1 && digits[0] == '0' ? 8 : 10;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!digit(c) || static_cast<std::uint32_t>(c - '0') >= base) {
      return std::nullopt;
    }
    value = value * base + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so `value` never outgrows 64 bits however long the text is.
    if (value > most) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<address_block> block_of(const entry_view &entry) {
  std::uint32_t address = 0;
  std::string_view rest = entry.address;
  for (int group = 0; group < 4; ++group) {
    const std::size_t dot = rest.find('.');
    // The first three groups need a dot after them and the last must have none, so "10.0.0" and
    // "10.0.0.0.1" both fail.
    if ((dot == std::string_view::npos) != (group == 3)) {
      return std::nullopt;
    }
    const std::optional<std::uint32_t> value = tc_number(rest.substr(0, dot), 255);
    if (!value) {
      return std::nullopt;
    }
    address = address << 8 | *value;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  const std::optional<std::uint32_t> prefix = tc_number(entry.prefix, 32);
  if (!prefix) {
    return std::nullopt;
  }
  // A 32-bit shift by 32 is undefined, and /0 means every address.
  const std::uint32_t mask = *prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - *prefix);
  return address_block{address & mask, mask};
}

std::optional<address_block> tc_prefix(std::string_view written) {
  const std::size_t slash = written.find('/');
  entry_view v;
  v.address = written.substr(0, slash);
  if (slash != std::string_view::npos) {
    v.prefix = written.substr(slash + 1);
  }
  return block_of(v);
}

bool wildcard_address(std::string_view address) { return address.substr(0, 7) == "0.0.0.0"; }

// Reads decimal even after a leading 0, unlike tc_number, and stops at the first other character:
// "010" gives 10, "80-90" gives 80, and a token with no leading digit gives 0.
std::optional<std::uint32_t> port_value(std::string_view token) {
  std::uint64_t value = 0;
  for (char c : token) {
    if (!digit(c)) {
      break;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> tc_port(int written) {
  if (written < 0 || written > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(written);
}
