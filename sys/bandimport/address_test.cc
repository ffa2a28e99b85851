/*
 * Checks the reading, ordering and containment of prefixes through the public functions alone. Two
 * tables drive read_prefixes, one of cells it must accept and write back in a single form, one of
 * cells it must refuse with an exact message. The sorting and covering tests build their prefixes
 * with one(), which itself fails the test when its text is not a single good prefix.
 */
#include "address.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

prefix one(const char *text) {
  const auto r = read_prefixes(text, cell_families::both);
  // A failed EXPECT does not stop the function; at(0) then throws on an empty result instead of
  // reading past its end.
  EXPECT_EQ(r.size(), 1u) << text;
  EXPECT_TRUE(r.at(0).ok) << text << ": " << r.at(0).problem;
  return r.at(0).value;
}

TEST(Address, WritesEachPrefixTheOneWayTcReadsIt) {
  struct text_case {
    const char *cell;
    cell_families allowed;
    std::vector<std::string> written;
  };
  const text_case cases[] = {
      {"192.0.2.7", cell_families::ipv4, {"192.0.2.7/32"}},
      {"198.51.100.0/24, 10.0.0.1", cell_families::ipv4, {"198.51.100.0/24", "10.0.0.1/32"}},
      {" , 10.0.0.1 ,, ", cell_families::ipv4, {"10.0.0.1/32"}},
      {"0.0.0.0/0", cell_families::ipv4, {"0.0.0.0/0"}},
      {"2001:DB8:0:0::/56", cell_families::ipv6, {"2001:db8::/56"}},
      {"2001:db8::5", cell_families::ipv6, {"2001:db8::5/128"}},
      {"10.1.0.0/16, 2001:db8:1::/48", cell_families::both, {"10.1.0.0/16", "2001:db8:1::/48"}},
      {"", cell_families::both, {}},
  };
  for (const text_case &c : cases) {
    std::vector<std::string> written;
    for (const prefix_reading &r : read_prefixes(c.cell, c.allowed)) {
      EXPECT_TRUE(r.ok) << c.cell << ": " << r.problem;
      written.push_back(r.value.text());
    }
    // Comparing whole lists also catches a missing or extra piece, and is the only check that runs
    // for the empty cell.
    EXPECT_EQ(written, c.written) << c.cell;
  }
}

TEST(Address, RefusesWhatTcWouldReadOtherwise) {
  struct refused_case {
    const char *cell;
    cell_families allowed;
    std::string problem;
  };
  // The rows follow the order of the checks in read_one: parsing, family, mapped address, length,
  // host bits. In 2001:db8:0:1::/56 the 1 lies in the eighth byte, past the 56 bits, so the
  // network named in the message has lost it.
  const refused_case cases[] = {
      {"10.0.0.256", cell_families::ipv4, "is not an IPv4 or IPv6 address"},
      {"010.0.0.1", cell_families::ipv4, "is not an IPv4 or IPv6 address"},  // octal to tc
      {"10.0.0", cell_families::ipv4, "is not an IPv4 or IPv6 address"},
      {"10.0.0.1;reboot", cell_families::ipv4, "is not an IPv4 or IPv6 address"},
      {"host.example", cell_families::ipv4, "is not an IPv4 or IPv6 address"},
      {"2001:db8::1", cell_families::ipv4, "is an IPv6 address in the IPv4 column"},
      {"10.0.0.1", cell_families::ipv6, "is an IPv4 address in the IPv6 column"},
      {"::ffff:192.0.2.1", cell_families::ipv6,
       "is an IPv4-mapped IPv6 address: give the IPv4 address in its own column"},
      {"10.0.0.0/33", cell_families::ipv4,
       "has no prefix length from 0 to 32 (written without a leading zero)"},
      {"10.0.0.0/08", cell_families::ipv4,
       "has no prefix length from 0 to 32 (written without a leading zero)"},
      {"10.0.0.0/", cell_families::ipv4,
       "has no prefix length from 0 to 32 (written without a leading zero)"},
      {"2001:db8::/129", cell_families::ipv6,
       "has no prefix length from 0 to 128 (written without a leading zero)"},
      {"10.0.0.5/24", cell_families::ipv4,
       "has bits set past its prefix length: tc would take the network 10.0.0.0/24 instead"},
      {"2001:db8:0:1::/56", cell_families::ipv6,
       "has bits set past its prefix length: tc would take the network 2001:db8::/56 instead"},
  };
  for (const refused_case &c : cases) {
    const auto r = read_prefixes(c.cell, c.allowed);
    // ASSERT, not EXPECT, because r[0] below needs an element.
    ASSERT_EQ(r.size(), 1u) << c.cell;
    EXPECT_FALSE(r[0].ok) << c.cell;
    EXPECT_EQ(r[0].problem, c.problem) << c.cell;
    // The piece equals the whole cell only because no row has a comma or outer blanks.
    EXPECT_EQ(r[0].piece, c.cell);
  }
}

TEST(Address, SortsIpv4FirstByAddressThenLength) {
  std::vector<prefix> v = {one("2001:db8::/32"), one("10.0.0.10"),  one("10.0.0.9"),
                           one("10.0.0.0/24"),   one("10.0.0.0/8"), one("::/0")};
  std::sort(v.begin(), v.end());
  std::vector<std::string> written;
  for (const prefix &p : v) written.push_back(p.text());
  EXPECT_EQ(written, (std::vector<std::string>{"10.0.0.0/8", "10.0.0.0/24", "10.0.0.9/32",
                                               "10.0.0.10/32", "::/0", "2001:db8::/32"}));
}

TEST(Address, CoversWhatLiesInside) {
  EXPECT_TRUE(one("10.0.0.0/24").covers(one("10.0.0.255")));
  // Here the boundary falls inside the third byte: under the mask 0xfe its values 0 and 1 are
  // equal.
  EXPECT_TRUE(one("10.0.0.0/23").covers(one("10.0.1.0/24")));
  EXPECT_FALSE(one("10.0.0.0/24").covers(one("10.0.1.0")));
  // The same address bytes, but a longer prefix cannot hold a shorter one.
  EXPECT_FALSE(one("10.0.0.0/24").covers(one("10.0.0.0/23")));
  EXPECT_TRUE(one("10.0.0.1").covers(one("10.0.0.1")));
  // A /56 compares seven whole bytes. The ff sits in the eighth and is ignored, while 0:100 in the
  // next line sets the seventh and differs.
  EXPECT_TRUE(one("2001:db8::/56").covers(one("2001:db8:0:ff::1")));
  EXPECT_FALSE(one("2001:db8::/56").covers(one("2001:db8:0:100::")));
  // ::/0 and 0.0.0.0/0 cover their own family only.
  EXPECT_FALSE(one("::/0").covers(one("10.0.0.1")));
  // At length 0 no byte is compared, so only the check of the kind can refuse these.
  EXPECT_FALSE(one("0.0.0.0/0").covers(one("::1")));
}

}  // namespace
