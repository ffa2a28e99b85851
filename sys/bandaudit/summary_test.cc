/*
 * Checks the exact text that summary_check_cfg prints for lists built in memory. Each test fills
 * the global lists through test_lists, then run() captures standard output and returns it for
 * comparison. The fixture empties the lists before and after, so no test sees another's classes.
 */
#include "summary.h"

#include <gtest/gtest.h>

#include <string>

#include "test_lists.h"

namespace {

class Summary : public testing::Test {
 protected:
  void SetUp() override { test_lists::clear(); }
  void TearDown() override { test_lists::clear(); }

  // Output is captured only during this call, so the lists must be filled beforehand.
  static std::string run() {
    testing::internal::CaptureStdout();
    EXPECT_EQ(summary_check_cfg(), 0);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Summary, NoClassesGiveTheDefaultAndZeroTotals) {
  EXPECT_EQ(run(), "Default bandwidth: 0\n\n0 classes; CIR / MIR = 0 / 0; CIR2 / MIR2 = 0 / 0\n");
  set_default_bandwidth(64);
  EXPECT_EQ(run(), "Default bandwidth: 64\n\n0 classes; CIR / MIR = 0 / 0; CIR2 / MIR2 = 0 / 0\n");
}

TEST_F(Summary, SumsRestartForEveryClass) {
  set_default_bandwidth(10);
  test_lists::add_class("a", 100, 200);
  test_lists::add_client("one", 30, 60, {}, {});
  // A class without clients between two that have some shows that the client sums start again from
  // 0. The totals are 100 + 7 + 50 = 157 and 200 + 8 + 90 = 298 for classes, 30 + 11 = 41 and 60 +
  // 20 = 80 for clients.
  test_lists::add_class("empty", 7, 8);
  test_lists::add_class("b", 50, 90);
  test_lists::add_client("two", 5, 9, {}, {});
  test_lists::add_client("three", 6, 11, {}, {});
  EXPECT_EQ(run(),
            "Default bandwidth: 10\n\n"
            "Class a, CIR: 100, MIR: 200\n"
            "\t** 1 clients, CIR2: 30, MIR2: 60\n\n"
            "Class empty, CIR: 7, MIR: 8\n"
            "\t** 0 clients, CIR2: 0, MIR2: 0\n\n"
            "Class b, CIR: 50, MIR: 90\n"
            "\t** 2 clients, CIR2: 11, MIR2: 20\n\n"
            "3 classes; CIR / MIR = 157 / 298; CIR2 / MIR2 = 41 / 80\n");
}

TEST_F(Summary, LargeRatesAddUpWithoutWrapping) {
  // The largest 32-bit int: already two of them make 4294967294, and one plus 1 makes 2147483648,
  // both beyond int.
  constexpr int top = 2147483647;
  test_lists::add_class("a", top, top);
  test_lists::add_client("x", top, top, {}, {});
  test_lists::add_client("y", top, 1, {}, {});
  test_lists::add_class("b", top, 1);
  EXPECT_EQ(run(),
            "Default bandwidth: 0\n\n"
            "Class a, CIR: 2147483647, MIR: 2147483647\n"
            "\t** 2 clients, CIR2: 4294967294, MIR2: 2147483648\n\n"
            "Class b, CIR: 2147483647, MIR: 1\n"
            "\t** 0 clients, CIR2: 0, MIR2: 0\n\n"
            "2 classes; CIR / MIR = 4294967294 / 2147483648; "
            "CIR2 / MIR2 = 4294967294 / 2147483648\n");
}

}  // namespace
