#include "hash_prefix6.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

hash_prefix6 p6(const char *text) { return parse_hash_prefix6(text).value(); }

struct prefix6_case {
  const char *text;
  const char *read;  // as tc is given it back; null: not read
};

// Bits past the length are cleared, as u32 matches them.
const prefix6_case cases[] = {
    {"2001:db8:100::/56", "2001:db8:100::/56"},
    {"2001:db8:1ff:ffff::1/56", "2001:db8:1ff:ff00::/56"},
    {"2001:db8::80/128", "2001:db8::80/128"},
    {"::/0", "::/0"},
    {"ffff::/1", "8000::/1"},
    {"::ffff:10.1.2.3/128", "::ffff:10.1.2.3/128"},
    {"2001:db8::", nullptr},
    {"2001:db8::/129", nullptr},
    {"2001:db8::/", nullptr},
    {"2001:db8::/5x", nullptr},
    {"2001:db8:::1/64", nullptr},
    {"10.1.2.3/32", nullptr},
};

TEST(HashPrefix6, ReadsWhatThePlanWrites) {
  for (const prefix6_case &c : cases) {
    const std::optional<hash_prefix6> got = parse_hash_prefix6(c.text);
    if (!c.read) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(prefix6_text(*got), c.read) << c.text;
  }
}

struct key_case {
  const char *prefix;
  unsigned window;
  bool keyed;
  std::uint32_t addr;
  unsigned len;
};

// A line is keyed only when it reaches 24 bits into the window; its key is
// at most the window's 32 bits long.
const key_case keys[] = {
    {"2001:db8:12:3400::/56", 24, true, 0xb8001234, 32},
    {"2001:db8:12:3456::/64", 24, true, 0xb8001234, 32},
    {"2001:db8:12::/48", 24, true, 0xb8001200, 24},
    {"2001:db8:12::/47", 24, false, 0, 0},
    {"2001:db8:12:3456::/64", 32, true, 0x00123456, 32},
    {"2001:db8::/32", 0, true, 0x20010db8, 32},
    {"2001:db8::/24", 0, true, 0x20010d00, 24},
    {"2001:db8::7/128", 96, true, 7, 32},
};

TEST(HashPrefix6, WindowKeys) {
  for (const key_case &c : keys) {
    const std::optional<hash_prefix> k = window_key(p6(c.prefix), c.window);
    ASSERT_EQ(k.has_value(), c.keyed) << c.prefix << " at " << c.window;
    if (!k) continue;
    EXPECT_EQ(k->addr, c.addr) << c.prefix;
    EXPECT_EQ(k->len, c.len) << c.prefix;
  }
}

TEST(HashPrefix6, KeyPrefixesWidenedBackWithinTheScope) {
  const hash_prefix6 scope = truncated(p6("2001:db8:12:3400::/56"), 24);
  EXPECT_EQ(prefix6_text(scope), "2001:d00::/24");
  EXPECT_EQ(prefix6_text(widened(scope, {0xb8000000, 8})), "2001:db8::/32");
  EXPECT_EQ(prefix6_text(widened(scope, {0xb8001200, 24})), "2001:db8:12::/48");
  EXPECT_EQ(prefix6_text(widened(scope, {0xb8001234, 32})), "2001:db8:12:3400::/56");
  const hash_prefix6 top = truncated(p6("2001:db8::7/128"), 96);
  EXPECT_EQ(prefix6_text(widened(top, {7, 32})), "2001:db8::7/128");
}

struct window_case {
  std::vector<std::uint8_t> lengths;
  unsigned window;
};

// The key ends where the most common length ends, rounded up to a byte;
// ties go to the shorter length; nothing long enough: the address's start.
const window_case windows[] = {
    {{56, 56, 128, 64}, 24},
    {{64, 64, 56}, 32},
    {{48}, 16},
    {{60, 60, 128}, 32},
    {{128, 128, 56}, 96},
    {{56, 64}, 24},
    {{32, 32}, 0},
    {{0, 0, 0, 56}, 24},
    {{0, 16}, 0},
    {{}, 0},
};

TEST(HashPrefix6, WindowFromTheMostCommonLength) {
  for (const window_case &c : windows)
    EXPECT_EQ(choose_window(c.lengths), c.window) << c.lengths.size() << " lengths";
}

// The u32 words of the IPv6 header: the source at 8, the destination at
// 24; the mask picks the byte out of its aligned word.
TEST(HashPrefix6, HashKeyWordsAndMasks) {
  EXPECT_EQ(ip6_word_offset(true, 3), 24u);
  EXPECT_EQ(ip6_byte_mask(3), 0x000000ffu);
  EXPECT_EQ(ip6_word_offset(true, 4), 28u);
  EXPECT_EQ(ip6_byte_mask(4), 0xff000000u);
  EXPECT_EQ(ip6_word_offset(true, 6), 28u);
  EXPECT_EQ(ip6_byte_mask(6), 0x0000ff00u);
  EXPECT_EQ(ip6_word_offset(false, 15), 20u);
  EXPECT_EQ(ip6_byte_mask(15), 0x000000ffu);
  EXPECT_EQ(ip6_word_offset(false, 0), 8u);
}

}  // namespace
