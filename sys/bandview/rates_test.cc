/*
 * Checks the rate arithmetic with fixed numbers and no real clock. The first two tests take
 * tick_length and counters_restarted alone, through tables; the rest pass counters to
 * credit_record and look at the history slot, the packet sample and the new base. Each starts from
 * a zeroed record, so a base that is not set is 0.
 */
#include "rates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr std::uint64_t top64 = UINT64_MAX;
constexpr std::uint32_t top32 = UINT32_MAX;

TEST(rates, TicksNearThePeriodCountAsThePeriod) {
  const struct {
    double measured;
    double used;
  } cases[] = {
      {tick_seconds, tick_seconds},
      {0.3334, tick_seconds},
      {0.3200, tick_seconds},
      {0.3490, tick_seconds},
      {0.3600, 0.3600},
      {0.3000, 0.3000},
      {0.6666, 0.6666},  // one period missed
      {2.0, 2.0},        // a poll held up for two seconds
      {0.9, 0.9},        // three periods a poll under contention
      {0.01, 0.01},      // the quick poll after a held-up one
      // A clock that did not move, or that went back, is no measurement.
      {0.0, tick_seconds},
      {-1.0, tick_seconds},
      {NAN, tick_seconds},
  };
  for (const auto &c : cases) {
    // Exact comparison is right here: tick_length returns either the constant or its argument
    // unchanged.
    EXPECT_EQ(tick_length(c.measured), c.used) << c.measured;
  }
}

TEST(rates, WrapsAreTrafficRestartsAreNot) {
  // One counter stepping back is enough for a restart, as in the rows where the other moves on. In
  // the wrap rows the step forward stays small: from top32 - 4 to 5 is 10 packets.
  const struct {
    const char *what;
    std::uint64_t sent0, sent1;
    std::uint32_t pkts0, pkts1;
    bool restarted;
  } cases[] = {
      {"forward", 1000, 4000, 10, 13, false},
      {"still", 1000, 1000, 10, 10, false},
      {"bytes wrap at 64 bits", top64 - 999, 2000, 10, 13, false},
      {"packets wrap at 32 bits", 1000, 4000, top32 - 4, 5, false},
      {"both wrap", top64, 0, top32, 0, false},
      {"the tree made again", 48'038'444'701, 1200, 40'000'000, 2, true},
      {"bytes back, packets on", 10000, 4000, 10, 11, true},
      {"packets back, bytes on", 1000, 5000, 10, 5, true},
      {"a counter of 2^31 packets back to 0", 1ull << 40, 0, 1u << 31, 0, true},
      {"back by one byte", 1000, 999, 10, 10, true},
  };
  for (const auto &c : cases) {
    _bandview qs{};
    qs.sent = c.sent0;
    qs.pkts = c.pkts0;
    EXPECT_EQ(counters_restarted(qs, c.sent1, c.pkts1), c.restarted) << c.what;
  }
}

TEST(rates, OnTimeTickKeepsItsFigures) {
  _bandview qs{};
  credit_record(qs, 0, true, 3000, 30, tick_seconds);
  // 3000 / 0.333333 is about 9000.009. Floats of this size lie 1/1024 apart, and this is the
  // nearest one.
  EXPECT_EQ(qs.bps[0], 9000.0087890625f);
  EXPECT_EQ(qs.pps[0], 30.0f);
}

TEST(rates, LongPollsAreDividedByTheirTime) {
  _bandview qs{};
  qs.sent = 1'000'000;
  qs.pkts = 100;
  // Two seconds of 3000 bytes and 30 packets a tick.
  credit_record(qs, 3, true, 1'000'000 + 6 * 3000, 100 + 6 * 30, 2.0);
  EXPECT_EQ(qs.bps[3], 9000.0f);
  // Slot 3 fills sample 1. The 180 packets of two seconds are scaled to one nominal tick, 180 *
  // 0.333333 / 2, or just under 30.
  EXPECT_FLOAT_EQ(qs.pps[1], 30 * tick_seconds / (2.0 / 6));
  EXPECT_EQ(qs.sent, 1'000'000u + 18000);
  EXPECT_EQ(qs.pkts, 280u);
}

TEST(rates, RestartedCountersAreTheNewBase) {
  _bandview qs{};
  qs.sent = 48'038'444'701;
  qs.pkts = 40'000'000;
  // A marker that the restart in slot 4 must leave alone.
  qs.pps[1] = 7;
  // Off the sampling slots the packet sample of the slot's second stays.
  credit_record(qs, 4, true, 1200, 2, tick_seconds);
  EXPECT_EQ(qs.bps[4], 0.0f);
  EXPECT_EQ(qs.pps[1], 7.0f);
  EXPECT_EQ(qs.sent, 1200u);
  EXPECT_EQ(qs.pkts, 2u);
  credit_record(qs, 6, true, 4000, 12, tick_seconds);
  // The restart made 1200 bytes and 2 packets the base, so this credit counts 2800 bytes and 10
  // packets.
  EXPECT_EQ(qs.bps[6], static_cast<float>(2800 / tick_seconds));
  EXPECT_EQ(qs.pps[2], 10.0f);
  // On a sampling slot the sample is 0 too.
  credit_record(qs, 0, true, 5, 1, tick_seconds);
  // 5 bytes after 4000 is a step back, so this is a second restart.
  EXPECT_EQ(qs.bps[0], 0.0f);
  EXPECT_EQ(qs.pps[0], 0.0f);
}

TEST(rates, WrappedCountersCountForward) {
  _bandview qs{};
  qs.sent = top64 - 999;
  qs.pkts = top32 - 4;
  credit_record(qs, 3, true, 2000, 5, tick_seconds);
  // It takes 1000 bytes to reach 0 from top64 - 999 and 2000 more after it, so 3000 are credited.
  EXPECT_EQ(qs.bps[3], static_cast<float>(3000 / tick_seconds));
  EXPECT_EQ(qs.pps[1], 10.0f);
}

TEST(rates, FirstPollOnlyRecordsTheBase) {
  _bandview qs{};
  // Set to nonzero values so that the zeros below prove the slot was written.
  qs.bps[0] = 5;
  qs.pps[0] = 5;
  // The 7 seconds play no part, because an unmeasured poll does not divide.
  credit_record(qs, 0, false, 123456, 99, 7.0);
  EXPECT_EQ(qs.bps[0], 0.0f);
  EXPECT_EQ(qs.pps[0], 0.0f);
  EXPECT_EQ(qs.sent, 123456u);
  EXPECT_EQ(qs.pkts, 99u);
}

}  // namespace
