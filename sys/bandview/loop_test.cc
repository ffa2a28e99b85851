/*
 * Drives ticker with a fake poll and draw, without a timer or a device, and checks on which ticks
 * it draws, finishes or fails. The fakes leave what they saw in globals, which the fixture resets
 * before each test.
 */
#include "loop.h"

#include <cerrno>
#include <vector>

#include "test_config.h"

namespace {

// What the fake poll and draw saw, tick by tick.
std::vector<int> firsts;
int polls = 0;
std::vector<int> drawn_on;
// The number of the poll that fails; 0 means none, as polls is at least 1 when compared.
int fail_on_poll = 0;

int fake_poll(const char *) {
  ++polls;
  firsts.push_back(first);
  return polls == fail_on_poll ? 1 : 0;
}
bool draw_fails = false;
bool fake_draw(const monitor_options &) {
  drawn_on.push_back(polls);
  // Set so that the message a failed draw prints has a known ending.
  errno = ENOSPC;
  return !draw_fails;
}

class loop : public test_config::monitor_test {
 protected:
  void SetUp() override {
    monitor_test::SetUp();
    firsts.clear();
    drawn_on.clear();
    polls = 0;
    fail_on_poll = 0;
    draw_fails = false;
  }
  // The ticker keeps a reference to these, so a test can still change them after t is made.
  monitor_options options;
  ticker t{options, fake_poll, fake_draw};
};

TEST_F(loop, DrawsEveryThirdTick) {
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(t.tick(), tick_result::go_on);
  }
  EXPECT_EQ(drawn_on, (std::vector<int>{3, 6, 9}));
  // Only the first poll runs as the baseline.
  EXPECT_EQ(firsts, (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(loop, OneShotDrawsOnceOnTickTwelve) {
  options.one = true;
  for (int i = 1; i < 12; i++) {
    EXPECT_EQ(t.tick(), tick_result::go_on) << i;
  }
  EXPECT_TRUE(drawn_on.empty());
  EXPECT_EQ(t.tick(), tick_result::finished);
  EXPECT_EQ(drawn_on, (std::vector<int>{12}));
}

// The third tick would have drawn, so an empty drawn_on shows that the failure came first.
TEST_F(loop, FailedPollEndsWithoutDrawing) {
  fail_on_poll = 3;
  EXPECT_EQ(t.tick(), tick_result::go_on);
  EXPECT_EQ(t.tick(), tick_result::go_on);
  EXPECT_EQ(t.tick(), tick_result::failed);
  EXPECT_TRUE(drawn_on.empty());
}

TEST_F(loop, ScreenThatCannotBeWrittenEndsWithOneLine) {
  for (const int once : {0, 1}) {
    SCOPED_TRACE(once ? "--one" : "every screen");
    options.one = once != 0;
    // A new ticker for each pass, since show and calls carry over from tick to tick.
    ticker fresh{options, fake_poll, fake_draw};
    draw_fails = true;
    testing::internal::CaptureStderr();
    tick_result result = tick_result::go_on;
    int ticks = 0;
    while (result == tick_result::go_on && ticks < 20) {
      result = fresh.tick();
      ++ticks;
    }
    EXPECT_EQ(result, tick_result::failed);
    EXPECT_EQ(ticks, once ? 12 : 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bandview: cannot write the screen: No space left on device\n");
  }
}

}  // namespace
