#include "hash_prefix.h"

#include <gtest/gtest.h>

namespace {

struct prefix_case {
  const char *text;
  bool read;
  std::uint32_t addr;
  unsigned len;
};

// What tc would read otherwise (octal, hex, short forms) is left unread, so
// such a line never lands in a table under a different address.
const prefix_case cases[] = {
    {"10.1.2.3/32", true, 0x0a010203, 32},
    {"10.1.2.3/24", true, 0x0a010200, 24},
    {"0.0.0.0/0", true, 0, 0},
    {"255.255.255.255/1", true, 0x80000000, 1},
    {"10.1.2.3", false, 0, 0},
    {"10.1.2/24", false, 0, 0},
    {"10.1.2.010/32", false, 0, 0},
    {"10.1.2.0x1/32", false, 0, 0},
    {"10.1.2.256/32", false, 0, 0},
    {"10.1.2.3/33", false, 0, 0},
    {"10.1.2.3/032", false, 0, 0},
    {"10.1.2.3/24x", false, 0, 0},
    {"10.1.2.3/", false, 0, 0},
    {"default", false, 0, 0},
    {"10.1.2.3/24 80", false, 0, 0},
    {"1234.1.2.3/8", false, 0, 0},
};

TEST(HashPrefix, ReadsOnlyThePlainForm) {
  for (const prefix_case &c : cases) {
    std::optional<hash_prefix> got = parse_hash_prefix(c.text);
    ASSERT_EQ(got.has_value(), c.read) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->addr, c.addr) << c.text;
    EXPECT_EQ(got->len, c.len) << c.text;
  }
}

TEST(HashPrefix, WritesTheNetwork) {
  EXPECT_EQ(prefix_text({0x0a010200, 24}), "10.1.2.0/24");
  EXPECT_EQ(prefix_text({0, 0}), "0.0.0.0/0");
}

}  // namespace
