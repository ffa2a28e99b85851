// Entries as tc will read them from bandgen's lines: what it refuses, and
// what it reads otherwise than the file seems to say.
#include "check_support.h"
#include "config_checks.h"
#include "entry.h"
#include "ip6_entry.h"

namespace {

// Cuts trailing blanks and commas for display in messages; the checks themselves parse the
// untrimmed entry.
std::string trimmed(const std::string &text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == ',')) {
    --end;
  }
  return text.substr(0, end);
}

// The same test by which tc_number picks base 8, so the messages about octal agree with the value
// it computed.
bool leading_zero(std::string_view digits) { return digits.size() > 1 && digits[0] == '0'; }

// The last digit is kept even when it is 0, so "00" gives "0" and compares equal to
// std::to_string(0).
std::string decimal(std::string_view digits) {
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') {
    ++i;
  }
  return std::string(digits.substr(i));
}

// What the messages about one entry share: whose it is, which list it is in, its text and its
// line. It holds references to the client view and the diagnostics, so it must not outlive either.
struct entry_check {
  const client_view &c;
  const char *kind;
  std::string text;
  int line;
  diagnostics &out;

  void say(severity level, const std::string &why) const {
    out.add(
        line, level,
        format("client %s: %s entry %s: %s", c.c.name.c_str(), kind, text.c_str(), why.c_str()));
  }

  // The four groups; true when tc takes them all.
  bool address(std::string_view address) const {
    std::string read;
    bool octal = false;
    std::string_view rest = address;
    for (int group = 0; group < 4; ++group) {
      const std::size_t dot = rest.find('.');
      const std::string_view digits = rest.substr(0, dot);
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
      const std::optional<std::uint32_t> value = tc_number(digits, 255);
      if (!value) {
        // Asks again with the widest limit to tell the two reasons apart. "08" is refused again,
        // as 8 is no octal digit; "0400" now passes as 256, so its fault is being above 255.
        if (leading_zero(digits) && tc_number(digits, ~std::uint32_t{0}) == std::nullopt) {
          say(severity::error,
              format("tc refuses the address: %.*s starts with 0, so tc reads it as octal, "
                     "and it holds an 8 or 9",
                     static_cast<int>(digits.size()), digits.data()));
        } else {
          say(severity::error, format("tc refuses the address: %.*s is above 255",
                                      static_cast<int>(digits.size()), digits.data()));
        }
        return false;
      }
      octal = octal || leading_zero(digits);
      if (group) {
        read += '.';
      }
      read += std::to_string(*value);
    }
    // Told once, after all four groups have passed, because the message shows the whole address.
    // It appears even where the value is unchanged, as with "01".
    if (octal) {
      say(severity::warning,
          format("tc reads the address as %s: a group that starts with 0 is octal", read.c_str()));
    }
    return true;
  }

  // Sorts a prefix into four outcomes: refused by tc, plain, changed by the octal reading, or
  // octal but with the same value. An error for a changed value still returns true, since tc does
  // accept the prefix.
  bool prefix(std::string_view digits) const {
    const std::optional<std::uint32_t> value = tc_number(digits, 32);
    const std::string written(digits);
    if (!value) {
      if (leading_zero(digits) && !tc_number(digits, ~std::uint32_t{0})) {
        say(severity::error, format("tc refuses the prefix /%s: it starts with 0, so tc reads "
                                    "it as octal, and it holds an 8 or 9",
                                    written.c_str()));
      } else {
        say(severity::error,
            format("tc refuses the prefix /%s: an IPv4 prefix is at most 32", written.c_str()));
      }
      return false;
    }
    if (!leading_zero(digits)) {
      return true;
    }
    // "024" is read as 20, which differs from "24", so the filter would cover another range than
    // written: an error. "07" is 7 either way and only earns a warning.
    if (std::to_string(*value) != decimal(digits)) {
      say(severity::error,
          format("tc reads the prefix /%s as /%u: a prefix that starts with 0 is octal",
                 written.c_str(), *value));
    } else {
      say(severity::warning,
          format("the prefix /%s starts with 0: tc reads such a prefix as octal", written.c_str()));
    }
    return true;
  }

  // `rest` is taken by value, so consuming it leaves the caller's view whole. Each bad port gets
  // its own error, since each port has its own filter.
  void ports(std::string_view rest) const {
    for (std::string_view p = take_port(rest); !p.empty(); p = take_port(rest)) {
      if (!port_value(p)) {
        say(severity::error, format("port %.*s is above 65535: tc refuses its filter",
                                    static_cast<int>(p.size()), p.data()));
      }
    }
  }
};

// The reader refused every IPv6 address and prefix tc would refuse; what
// is left are entries that match otherwise than they seem to.
void check_ip6(const entry_check &e, const std::string &text) {
  const ip6_parse p = parse_ip6_entry(text);
  if (p.fault != ip6_fault::none) {
    return;
  }
  std::string_view rest = p.rest;
  // Looks for a port on a copy, because p.rest is still needed in full for the port check below.
  const bool ported = !take_port(rest).empty();
  // With prefix length 0 the entry already says every address, so leaving the address out changes
  // nothing worth telling.
  if (p.any && ported && p.prefix.length != 0) {
    e.say(severity::warning,
          "takes any IPv6 address: bandgen leaves the address :: out of every filter that also "
          "matches a port");
  }
  if (p.mapped_ipv4) {
    e.say(severity::warning,
          "an IPv4-mapped IPv6 address: its filter takes IPv6 packets alone, and IPv4 packets "
          "never carry such an address; write the IPv4 address instead");
  }
  e.ports(p.rest);
}

// Checks one of the client's two lists, entry by entry. IPv6 entries take their own path, because
// split_entry expects the dotted IPv4 shape.
void check_table(const client_view &c, bool dst, diagnostics &out) {
  const std::vector<std::string> &table = dst ? c.c.dst : c.c.src;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const entry_check e{c, dst ? "dst" : "src", trimmed(table[i]), c.entry_line(dst, i), out};
    if (ip6_entry(table[i])) {
      check_ip6(e, table[i]);
      continue;
    }
    const entry_view v = split_entry(table[i]);
    // A wildcard is left out of every line that matches a port.
    const bool dropped = wildcard_address(v.address) && v.has_ports();
    // An address left out of the filter lines is not held against tc's rules, since tc does not
    // get to read it. Otherwise the prefix is checked only after the address passes, so a refused
    // address yields one error, not two.
    if (!dropped) {
      const bool address_ok = e.address(v.address);
      if (address_ok) {
        e.prefix(v.prefix);
      }
    } else if (v.has_ports() && tc_number(v.prefix, 32) != 0u) {
      e.say(severity::warning,
            "takes any address: bandgen leaves an address that starts with 0.0.0.0 out of "
            "every filter that also matches a port");
    }
    // Ports are written whether or not the address is, so they are checked in both cases.
    e.ports(v.rest);
  }
}

}  // namespace

// Classes have no entries to check, so their callback is empty. Source entries go first, but the
// printed order follows their lines.
void check_entries(const source_lines &lines, diagnostics &out) {
  walk(
      lines, [](const class_view &) {},
      [&](const client_view &c) {
        check_table(c, false, out);
        check_table(c, true, out);
      });
}
