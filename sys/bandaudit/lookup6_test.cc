// The lookup of IPv6 addresses: containment as the kernel's ip6 matches
// judge it, IPv6 addresses only in IPv6 entries and IPv4 ones only in IPv4
// entries, and the index in configuration order as the text reports it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ip6_entry.h"
#include "lookup.h"
#include "lookup_index.h"
#include "test_lists.h"

namespace {

struct containment6 {
  const char *entry;
  const char *address;
  bool inside;
};

void PrintTo(const containment6 &c, std::ostream *os) {
  *os << '"' << c.entry << "\" " << (c.inside ? "contains " : "does not contain ") << '"'
      << c.address << '"';
}

class FindIp6 : public testing::TestWithParam<containment6> {};

TEST_P(FindIp6, AgreesWithTheKernelsPrefixMatch) {
  const containment6 &c = GetParam();
  EXPECT_EQ(find_ip(c.entry, c.address) != 0, c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FindIp6,
    testing::Values(containment6{"2001:db8:100::/56", "2001:db8:100:ff::1", true},
                    containment6{"2001:db8:100::/56", "2001:db8:1ff::1", false},
                    containment6{"2001:db8:100::/56", "2001:DB8:100::", true},
                    containment6{"2001:db8::5", "2001:db8::5", true},
                    containment6{"2001:db8::5", "2001:db8::6", false},
                    containment6{"2001:db8::5/127", "2001:db8::4", true},
                    containment6{"::/0", "fe80::1", true},
                    containment6{"::/0 53", "2001:db8::1", true},
                    // The wildcard with a port takes any IPv6 address,
                    // whatever its length.
                    containment6{"::/128 53", "2001:db8::1", true},
                    containment6{"::/128", "2001:db8::1", false},
                    containment6{"2001:db8::/32 70000", "2001:db8::1", false},
                    // One version never holds the other's addresses.
                    containment6{"::/0", "10.0.0.1", false},
                    containment6{"0.0.0.0/0", "2001:db8::1", false},
                    containment6{"0.0.0.0/0 53", "2001:db8::1", false},
                    containment6{"::ffff:10.0.0.1", "10.0.0.1", false},
                    containment6{"::ffff:10.0.0.1", "::ffff:10.0.0.1", true}));

std::vector<std::string> owners(const lookup_index &index, const char *address) {
  std::vector<std::uint32_t> found;
  std::array<std::uint8_t, 16> a{};
  if (parse_ip6_address(address, a)) {
    index.matches(a, found);
  } else {
    index.matches(ntohl(inet_addr(address)), found);
  }
  std::vector<std::string> names;
  for (std::uint32_t p : found) {
    names.push_back(index.owner_of(p).c->name);
  }
  return names;
}

TEST(LookupIndex6, ConfigurationOrderAndPairs) {
  test_lists::clear();
  test_lists::add_class("lan", 1, 2);
  test_lists::add_client("sub", 1, 2, {}, {"10.0.0.1/32", "2001:db8:100::/56"});
  test_lists::add_client("wide", 1, 2, {}, {"2001:db8::/32 80"});
  test_lists::add_client("any", 1, 2, {}, {"::/0 53"});
  // An IPv6 destination has no IPv6 source to pair with: no filter.
  test_lists::add_client("mixed", 1, 2, {"10.0.0.0/8"}, {"2001:db8:100::5"});
  test_lists::add_client("paired", 1, 2, {"2001:db8:300::1"}, {"2001:db8:100::5", "10.0.0.1/32"});
  test_lists::add_client("again", 1, 2, {}, {"2001:db8:100::/56"});
  const lookup_index index;
  using v = std::vector<std::string>;
  EXPECT_EQ(owners(index, "2001:db8:100::5"), (v{"sub", "wide", "any", "paired", "again"}));
  EXPECT_EQ(owners(index, "2001:db8:300::1"), (v{"wide", "any", "paired"}));
  EXPECT_EQ(owners(index, "2001:db9::1"), (v{"any"}));
  // The IPv4 side is as it was: IPv6 entries hold no IPv4 address.
  EXPECT_EQ(owners(index, "10.0.0.1"), (v{"sub"}));
  test_lists::clear();
}

}  // namespace
