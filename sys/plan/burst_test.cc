/*
 * Checks effective_burst on a table of set bursts and limits, then get_max_burst on class lists
 * built with the helpers of test_lists.h.
 */
#include "burst.h"

#include <gtest/gtest.h>

#include "test_lists.h"

namespace {

TEST(EffectiveBurst, ThirtyPercentOfTheLimitAsAlwaysTruncated) {
  // In the row for 100, 300 / 10 is 30 and one is taken off for the multiple of ten; 101 gives 303
  // / 10, which stays 30.
  struct {
    int burst, limit, expected;
  } cases[] = {
      {0, 0, 0},
      {0, 100, 29},
      {0, 101, 30},
      {0, 1000, 299},
      {0, 1024, 307},
      {0, 2048, 614},
      {0, 10, 2},
      {0, 9, 2},
      {0, 1, 0},
      {0, 3, 0},
      {0, 4, 1},
      {0, 2147483647, 644245094},
      {0, 2147483640, 644245091},
      {20, 100, 20},
      {20, 0, 20},
      {-3, 100, -3},
      {0, -100, -29},
      {0, -101, -30},
  };
  for (const auto &c : cases)
    EXPECT_EQ(effective_burst(c.burst, c.limit), c.expected)
        << "burst " << c.burst << ", limit " << c.limit;
}

class MaxBurst : public testing::Test {
  fresh_lists lists;
};

TEST_F(MaxBurst, ZeroWithoutClasses) { EXPECT_EQ(get_max_burst(), 0u); }

TEST_F(MaxBurst, LargestClassBurstClientsIgnored) {
  add_class("a", {8, 100, 0, 1});      // 29
  add_class("b", {8, 2048, 0, 1});     // 614
  add_client({.r = {8, 8, 9000, 1}});  // clients do not count
  add_class("c", {8, 8, 20, 1});
  EXPECT_EQ(get_max_burst(), 614u);
}

TEST_F(MaxBurst, ComparesAsUnsigned) {
  add_class("a", {8, 2048, 0, 1});
  // A set burst of -1 is returned as it is and becomes 4294967295 as unsigned, which beats the 614
  // of class a.
  add_class("b", {8, 8, -1, 1});
  EXPECT_EQ(get_max_burst(), 0xffffffffu);
}

}  // namespace
