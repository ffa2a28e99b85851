#include "psched.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// /proc/net/psched of the kernels of this decade: microsecond ticks of
// 1/64 µs... reported as 1000/64, a 1 GHz high-resolution timer.
psched_clock common_clock() { return make_psched_clock(1000, 64, 1000000, 1000000000); }

// Buffers a 6.x kernel reported after `tc class add ... rate R burst B`
// (and the cbuffers of the same classes, given no cburst).
TEST(psched, TicksAsTheKernelReportsThem) {
  const struct {
    std::uint64_t rate, size;
    std::uint32_t ticks;
    bool wrapped;
  } cases[] = {
      {8000, 16384, 32000000, false},
      {8000, 1600, 3125000, false},
      {125, 1024, 128000000, false},
      {125, 1600, 200000000, false},
      {375, 7168, 298666656, false},
      {375, 1600, 66666656, false},
      {1000, 1024, 16000000, false},
      {64000, 8192, 2000000, false},
      {64000, 1600, 390625, false},
      {125000, 29696, 3712000, false},
      {15432000, 101376, 102640, false},
      {15432000, 1600, 1609, false},
      {124999875, 1024, 125, false},
      {124999875, 1600, 187, false},
      {1250000000, 3072, 31, false},
      {1250000000, 1601, 15, false},
      {1234567000, 5120, 62, false},
      {5000000000, 1024000, 3187, false},
      {5000000000, 1605, 0, false},
      {268435455875, 65536, 0, false},
      {875, 1600, 28571421, false},
      {4125, 1600, 6060593, false},
      // tc writes the low 32 bits of a time that does not fit: of the
      // microseconds (7 kbit/s, burst 12345k) or of the ticks (33 kbit/s,
      // burst 4000k).
      {875, 12641280, 2935714363U, true},
      {4125, 4096000, 2630249612U, true},
  };
  const psched_clock clock = common_clock();
  for (const auto &c : cases) {
    const xmit_time t = htb_buffer_ticks(clock, c.rate, c.size);
    EXPECT_EQ(t.ticks, c.ticks) << c.rate << " " << c.size;
    EXPECT_EQ(t.wrapped, c.wrapped) << c.rate << " " << c.size;
  }
}

// The class's default burst: one MTU, and what the rate sends in one
// tick of hz (nothing below 1 GB/s at 1 GHz).
TEST(psched, DefaultBurst) {
  const psched_clock clock = common_clock();
  EXPECT_EQ(htb_default_burst(clock, 8000), 1600U);
  EXPECT_EQ(htb_default_burst(clock, 1250000000), 1601U);
  EXPECT_EQ(htb_default_burst(clock, 12500000000ULL), 1612U);
}

// Up to a byte a microsecond every burst has a buffer of its own, and the
// inverse finds the burst back; above, it finds the first burst of the
// same buffer.
TEST(psched, BurstOfTicksInvertsTheBuffer) {
  const psched_clock clock = common_clock();
  for (std::uint64_t rate : {125ULL, 375ULL, 8000ULL, 12345ULL, 125000ULL, 1000000ULL}) {
    for (std::uint64_t burst : {1ULL, 1600ULL, 4096ULL, 16384ULL, 25000ULL, 29696ULL}) {
      const xmit_time t = xmit_ticks(clock, rate, burst);
      ASSERT_FALSE(t.wrapped);
      EXPECT_EQ(burst_of_ticks(clock, rate, t.ticks), burst) << rate << " " << burst;
    }
  }
  for (std::uint64_t rate : {15432000ULL, 1250000000ULL}) {
    for (std::uint64_t burst : {1600ULL, 16384ULL, 101376ULL}) {
      const std::uint32_t ticks = xmit_ticks(clock, rate, burst).ticks;
      const std::uint64_t first = burst_of_ticks(clock, rate, ticks);
      EXPECT_LE(first, burst);
      EXPECT_EQ(xmit_ticks(clock, rate, first).ticks, ticks) << rate << " " << burst;
      EXPECT_LT(xmit_ticks(clock, rate, first - 1).ticks, ticks) << rate << " " << burst;
    }
  }
}

TEST(psched, ReadsTheClockFile) {
  char path[] = "/tmp/psched_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  std::fputs("000003e8 00000040 000f4240 3b9aca00\n", f);
  std::fclose(f);
  psched_clock clock;
  std::string error;
  ASSERT_TRUE(read_psched(clock, error, path)) << error;
  EXPECT_EQ(clock.hz, 1000000000U);
  EXPECT_DOUBLE_EQ(clock.tick_in_usec, 15.625);
  f = std::fopen(path, "w");
  std::fputs("garbage\n", f);
  std::fclose(f);
  EXPECT_FALSE(read_psched(clock, error, path));
  EXPECT_EQ(error, std::string("cannot read the clock from ") + path);
  std::remove(path);
  EXPECT_FALSE(read_psched(clock, error, path));
  EXPECT_EQ(error, std::string("cannot open ") + path + ": No such file or directory");
}

}  // namespace
