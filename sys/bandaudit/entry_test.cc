/*
 * Pins down how entry text is split and how its numbers are read, chiefly where tc's octal rule
 * and atoi's decimal rule part ways. Most cases feed literal entries through split_entry and
 * compare the result with values worked out by hand.
 */
#include "entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The trailing comma matters in both entries: it must not show up as an empty port.
TEST(SplitEntry, JoinsTheAddressAcrossBlanksAroundTheSlash) {
  const entry_view v = split_entry("10.0.0.0 \t/ 24\t80, 443 ,");
  EXPECT_EQ(v.address, "10.0.0.0");
  EXPECT_EQ(v.prefix, "24");
  EXPECT_EQ(
      [&] {
        const auto p = v.ports();
        return std::vector<std::string>(p.begin(), p.end());
      }(),
      (std::vector<std::string>{"80", "443"}));
  EXPECT_FALSE(split_entry("192.168.1.0/24 ,").has_ports());
}

TEST(TcNumber, ReadsALeadingZeroAsOctal) {
  EXPECT_EQ(tc_number("24", 32), 24u);
  EXPECT_EQ(tc_number("024", 32), 20u);
  EXPECT_EQ(tc_number("010", 255), 8u);
  EXPECT_EQ(tc_number("0", 32), 0u);
  EXPECT_EQ(tc_number("00", 32), 0u);
  EXPECT_FALSE(tc_number("08", 255));
  EXPECT_FALSE(tc_number("33", 32));
  EXPECT_FALSE(tc_number("256", 255));
  // Far beyond 64 bits, so this passes only if the limit is checked while the digits are read.
  EXPECT_FALSE(tc_number("99999999999999999999999", 255));
  EXPECT_FALSE(tc_number("", 32));
}

TEST(BlockOf, GivesTheBlockTcMatches) {
  // "010" is octal 8 and "024" is octal 20. A /20 mask keeps the top four bits of the third group,
  // and 8 has none of them set, hence 192.168.0.0.
  const auto b = block_of(split_entry("192.168.010.77/024"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->net, 0xc0a80000u);  // 192.168.8.77 under /20
  EXPECT_EQ(b->mask, 0xfffff000u);
  EXPECT_FALSE(block_of(split_entry("192.168.1.300/32")));
  EXPECT_FALSE(block_of(split_entry("192.168.1.0/33")));
  EXPECT_FALSE(block_of(split_entry("192.168.08.0/24")));
  const auto all = block_of(split_entry("1.2.3.4/0"));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->contains(0xffffffffu));
  EXPECT_TRUE(all->contains(*block_of(split_entry("10.0.0.0/8"))));
  // Containment runs one way: /0 holds the /8, but the /8 does not hold /0.
  EXPECT_FALSE(block_of(split_entry("10.0.0.0/8"))->contains(*all));
}

TEST(PortValue, ReadsLikeAtoiUpTo65535) {
  // The same leading 0 that makes tc_number refuse "08" is harmless in a port.
  EXPECT_EQ(port_value("080"), 80u);
  EXPECT_EQ(port_value("65535"), 65535u);
  EXPECT_FALSE(port_value("65536"));
  EXPECT_FALSE(port_value("99999999999999999999"));
}

}  // namespace
