/*
 * Holds add_match to tables of clauses and expected results. Each case starts with an empty
 * u32_matches and feeds its clauses in order, since a later clause may merge into an earlier key,
 * replace the mark or be refused because of what is already there. The first table compares the
 * finished keys and mark, the second the text of the refusal.
 */
#include "u32_match.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kind = u32_match_kind;

// What a 6.x kernel reported for filters tc 6.1 added with these clauses.
TEST(u32_match, KeysAsTcWritesThem) {
  // Numbers in addresses follow strtoul's base 0: in 010.1.0x10.3 the groups are 8, 1, 16 and 3,
  // and /16 cuts that to 0x08010000. The length 012 is octal for 10, hence the mask 0xffc00000.
  const struct {
    const char *what;
    // Address clauses leave value and mask at their defaults, and ports rely on the default mask
    // 0xffff. Source port 1 becomes 0x00010000 and destination port 2 becomes 0x00000002; both are
    // at offset 20, so they merge into 0x00010002 under a full mask.
    std::vector<u32_match> clauses;
    // Each key is value, mask, offset, offmask, with the value already cut to the mask. An IPv6
    // prefix of /100 from offset 8 gives three full words and a fourth with 100 - 96 = 4 bits,
    // mask 0xf0000000 at offset 20.
    std::vector<u32_key> keys;
    // Empty means that no mark clause was given. Marks don't merge as keys do: 0x700 under 0xff00
    // replaces 7 under 0xffff, though their masks don't overlap.
    std::optional<u32_mark> mark;
  } cases[] = {
      {"ip dst /24", {{kind::ip_dst, "192.168.10.0/24"}}, {{0xc0a80a00, 0xffffff00, 16, 0}}, {}},
      {"host bits cut", {{kind::ip_dst, "192.168.10.7/24"}}, {{0xc0a80a00, 0xffffff00, 16, 0}}, {}},
      {"no length", {{kind::ip_dst, "1.2.3.4"}}, {{0x01020304, 0xffffffff, 16, 0}}, {}},
      {"/0 still a key", {{kind::ip_dst, "0.0.0.0/0"}}, {{0, 0, 16, 0}}, {}},
      {"octal group", {{kind::ip_src, "010.1.0x10.3/16"}}, {{0x08010000, 0xffff0000, 12, 0}}, {}},
      {"hex group", {{kind::ip_dst, "0x0a.1.2.3/32"}}, {{0x0a010203, 0xffffffff, 16, 0}}, {}},
      {"short form", {{kind::ip_dst, "10.1/16"}}, {{0x0a010000, 0xffff0000, 16, 0}}, {}},
      {"octal length", {{kind::ip_dst, "1.2.3.4/012"}}, {{0x01000000, 0xffc00000, 16, 0}}, {}},
      {"dst and dport",
       {{kind::ip_dst, "10.1/16"}, {kind::ip_dport, {}, 80}},
       {{0x0a010000, 0xffff0000, 16, 0}, {0x50, 0xffff, 20, 0}},
       {}},
      {"src and sport",
       {{kind::ip_src, "010.1.0x10.3/16"}, {kind::ip_sport, {}, 22}},
       {{0x08010000, 0xffff0000, 12, 0}, {0x00160000, 0xffff0000, 20, 0}},
       {}},
      {"sport and dport share a word",
       {{kind::ip_sport, {}, 1}, {kind::ip_dport, {}, 2}},
       {{0x00010002, 0xffffffff, 20, 0}},
       {}},
      {"one word twice, narrower second",
       {{kind::ip_dst, "1.2.3.4/24"}, {kind::ip_dst, "1.2.3.4/16"}},
       {{0x01020300, 0xffffff00, 16, 0}},
       {}},
      {"a port under a narrower mask",
       {{kind::ip_sport, {}, 0x1234, 0xff}},
       {{0x00340000, 0x00ff0000, 20, 0}},
       {}},
      {"mark alone", {{kind::mark, {}, 7, 0xffff}}, {}, u32_mark{7, 0xffff}},
      {"address and mark",
       {{kind::ip_dst, "1.2.3.4/32"}, {kind::mark, {}, 7, 0xffff}},
       {{0x01020304, 0xffffffff, 16, 0}},
       u32_mark{7, 0xffff}},
      {"the last mark",
       {{kind::mark, {}, 7, 0xffff}, {kind::mark, {}, 0x700, 0xff00}},
       {},
       u32_mark{0x700, 0xff00}},
      {"u32 0 0", {{kind::word, {}, 0, 0}}, {{0, 0, 0, 0}}, {}},
      {"u32 cut to its mask",
       {{kind::word, {}, 0x12345678, 0xffff0000}},
       {{0x12340000, 0xffff0000, 0, 0}},
       {}},
      {"ip6 dst /56 and dport",
       {{kind::ip6_dst, "2001:db8::/56"}, {kind::ip6_dport, {}, 443}},
       {{0x20010db8, 0xffffffff, 24, 0}, {0, 0xffffff00, 28, 0}, {0x1bb, 0xffff, 40, 0}},
       {}},
      {"ip6 src /128 and sport",
       {{kind::ip6_src, "2001:db8::5/128"}, {kind::ip6_sport, {}, 443}},
       {{0x20010db8, 0xffffffff, 8, 0},
        {0, 0xffffffff, 12, 0},
        {0, 0xffffffff, 16, 0},
        {5, 0xffffffff, 20, 0},
        {0x01bb0000, 0xffff0000, 40, 0}},
       {}},
      {"ip6 host bits cut",
       {{kind::ip6_src, "2001:db8:1:2:3:4:5:6/100"}},
       {{0x20010db8, 0xffffffff, 8, 0},
        {0x00010002, 0xffffffff, 12, 0},
        {0x00030004, 0xffffffff, 16, 0},
        {0, 0xf0000000, 20, 0}},
       {}},
      {"ip6 /0 is no key",
       {{kind::ip6_dst, "::/0"}, {kind::ip6_dport, {}, 53}},
       {{0x35, 0xffff, 40, 0}},
       {}},
      {"ip6 /33",
       {{kind::ip6_dst, "2001:db8::/33"}},
       {{0x20010db8, 0xffffffff, 24, 0}, {0, 0x80000000, 28, 0}},
       {}},
      {"ip6 no length",
       {{kind::ip6_dst, "2001:db8::1"}},
       {{0x20010db8, 0xffffffff, 24, 0},
        {0, 0xffffffff, 28, 0},
        {0, 0xffffffff, 32, 0},
        {1, 0xffffffff, 36, 0}},
       {}},
      {"ip6 mapped",
       {{kind::ip6_dst, "::ffff:1.2.3.4/120"}},
       {{0, 0xffffffff, 24, 0},
        {0, 0xffffffff, 28, 0},
        {0xffff, 0xffffffff, 32, 0},
        {0x01020300, 0xffffff00, 36, 0}},
       {}},
  };
  for (const auto &c : cases) {
    u32_matches m;
    std::string error;
    for (const u32_match &clause : c.clauses) {
      // An assertion, not an expectation: after a refused clause the keys would be incomplete and
      // comparing them would tell nothing.
      ASSERT_TRUE(add_match(clause, m, error)) << c.what << ": " << error;
    }
    // The vectors are compared in order, so keys must stand in the order in which their words were
    // first used; a merged clause keeps the earlier key's place.
    EXPECT_EQ(m.keys, c.keys) << c.what;
    EXPECT_EQ(m.mark, c.mark) << c.what;
  }
}

// Clauses tc 6.1 refused ("Illegal match").
TEST(u32_match, ClausesTcRefuses) {
  // A leading 0 means octal, so strtoul stops at the 8 in "08" and in "0128", and the text left
  // over makes the number invalid. Ports 80 and 81 differ in the lowest bit, which both masks
  // cover, so they can't share a key.
  const struct {
    const char *what;
    std::vector<u32_match> clauses;
    // Marks and ports are printed in decimal: 0x12345 appears as 74565. Its bits above the low
    // eight lie outside the mask 0xff.
    const char *error;
  } cases[] = {
      {"two ports on one half",
       {{kind::ip_dport, {}, 80}, {kind::ip_dport, {}, 81}},
       "tc refuses two clauses that ask different values of the same bits"},
      {"port 65536", {{kind::ip_dport, {}, 65536}}, "tc refuses the port 65536: above 65535"},
      {"length 33",
       {{kind::ip_dst, "1.2.3.4/33"}},
       "tc refuses 1.2.3.4/33: not a prefix length from 0 to 32"},
      {"length 08",
       {{kind::ip_dst, "1.2.3.4/08"}},
       "tc refuses 1.2.3.4/08: not a prefix length from 0 to 32"},
      {"group 09",
       {{kind::ip_dst, "09.2.3.4/32"}},
       "tc refuses 09.2.3.4/32: not an IPv4 address tc reads"},
      {"group 256",
       {{kind::ip_dst, "1.2.3.256/32"}},
       "tc refuses 1.2.3.256/32: not an IPv4 address tc reads"},
      {"five groups",
       {{kind::ip_src, "1.2.3.4.5"}},
       "tc refuses 1.2.3.4.5: not an IPv4 address tc reads"},
      {"an empty group",
       {{kind::ip_src, "1..3.4"}},
       "tc refuses 1..3.4: not an IPv4 address tc reads"},
      {"ip6 length 0128",
       {{kind::ip6_dst, "2001:db8::/0128"}},
       "tc refuses 2001:db8::/0128: not a prefix length from 0 to 128"},
      {"ip6 address",
       {{kind::ip6_dst, "2001:db8:::1/64"}},
       "tc refuses 2001:db8:::1/64: not an IPv6 address"},
      {"mark outside its mask",
       {{kind::mark, {}, 0x12345, 0xff}},
       "tc refuses the mark 74565: bits outside its mask"},
  };
  for (const auto &c : cases) {
    u32_matches m;
    std::string error;
    bool all = true;
    for (const u32_match &clause : c.clauses) {
      // The && stops calling add_match after the first refusal, so error keeps the text of that
      // one.
      all = all && add_match(clause, m, error);
    }
    EXPECT_FALSE(all) << c.what;
    // The flag only tells that some clause was refused; the text shows that it was for the
    // expected reason.
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
