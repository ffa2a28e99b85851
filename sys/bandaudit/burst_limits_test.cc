#include "burst_limits.h"

#include <gtest/gtest.h>

#include "burst.h"

namespace {

// tc 6.1 refused "burst 4194304k" and took "burst 4194303k"; burst 0 reaches
// that size from the limit the halving finds.
TEST(BurstLimits, FirstRefusedZeroBurstLimit) {
  const int first = first_refused_zero_burst_limit();
  EXPECT_EQ(first, 13981014);
  EXPECT_EQ(effective_burst(0, first), first_refused_burst_kb);
  EXPECT_EQ(effective_burst(0, first - 1), first_refused_burst_kb - 1);
}

// Buffers a 6.1 kernel gave back after bandgen's "rate Rkbps burst Nk":
// tc printed the burst back from the buffer as these bytes.
TEST(BurstLimits, WrappedBuffersAsTheKernelHoldsThem) {
  const struct {
    long long rate_kbps, burst_kb;
    bool wrapped;
    unsigned long long kernel_bytes;  // 0: not pinned
  } cases[] = {
      {8, 2147, false, 0},
      {8, 2148, true, 528},
      {100, 4194303, true, 17178845},
      {25000, 4194303, false, 0},
      {1747626, 4194303, false, 0},
      {0, 2148, false, 0},  // rate 0kbps: refused before any buffer
  };
  for (const auto &c : cases) {
    const buffer_fate f = htb_buffer_fate(c.rate_kbps, c.burst_kb);
    EXPECT_EQ(f.wrapped, c.wrapped) << c.rate_kbps << " " << c.burst_kb;
    if (c.kernel_bytes) {
      EXPECT_EQ(f.kernel_bytes, c.kernel_bytes) << c.burst_kb;
    }
  }
  EXPECT_NEAR(longest_buffer_seconds(), 274.877906944, 1e-9);
}

TEST(BurstLimits, OverASecondAtTheLimit) {
  const struct {
    long long burst_kb, limit_kbit;
    bool over;
    double seconds;
  } cases[] = {
      {29999, 100000, true, 2.4575},  // burst 0 of a 100 Mbit/s plan
      {125, 1024, false, 1.0},        // exactly a second
      {126, 1024, true, 1.008},      {2, 16, true, 1.024}, {2, 256, false, 0.064}, {5, 0, false, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(burst_lasts_over_a_second(c.burst_kb, c.limit_kbit), c.over) << c.burst_kb;
    EXPECT_NEAR(burst_seconds(c.burst_kb, c.limit_kbit), c.seconds, 1e-3) << c.burst_kb;
  }
}

}  // namespace
