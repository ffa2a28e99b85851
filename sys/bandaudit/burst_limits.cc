#include "burst_limits.h"

#include <climits>

#include "burst.h"
#include "psched.h"

namespace {

// Every kernel since the high-resolution clock reports 1000/64 (ticks of
// 1/64 us... at 15.625 ticks a microsecond) and a resolution of 1000000;
// only hz differs, and the buffer does not use it.
psched_clock kernel_clock() { return make_psched_clock(1000, 64, 1000000, 1000000000); }

constexpr double two_to_32 = 4294967296.0;

}  // namespace

int first_refused_zero_burst_limit() {
  // effective_burst never falls as the limit grows; the first limit that
  // reaches the refused size is found by halving.
  long long low = 0, high = INT_MAX;
  while (low < high) {
    const long long mid = low + (high - low) / 2;
    if (effective_burst(0, static_cast<int>(mid)) >= first_refused_burst_kb) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return static_cast<int>(low);
}

buffer_fate htb_buffer_fate(long long rate_kbps, long long burst_kb) {
  buffer_fate f;
  if (rate_kbps <= 0 || burst_kb < 0) {
    return f;
  }
  const auto rate = static_cast<std::uint64_t>(rate_kbps) * 1000;
  const auto size = static_cast<std::uint64_t>(burst_kb) * 1024;
  const psched_clock clock = kernel_clock();
  const xmit_time t = htb_buffer_ticks(clock, rate, size);
  f.wrapped = t.wrapped;
  f.seconds = static_cast<double>(size) / static_cast<double>(rate);
  // The kernel sends at the rate for as long as the buffer says.
  f.kernel_bytes =
      static_cast<std::uint64_t>(t.ticks / clock.tick_in_usec / 1e6 * static_cast<double>(rate));
  return f;
}

double longest_buffer_seconds() { return two_to_32 / kernel_clock().tick_in_usec / 1e6; }

double burst_seconds(long long burst_kb, long long limit_kbit) {
  return limit_kbit > 0
             ? static_cast<double>(burst_kb) * 8 * 1024 / (static_cast<double>(limit_kbit) * 1000)
             : 0;
}

bool burst_lasts_over_a_second(long long burst_kb, long long limit_kbit) {
  return limit_kbit > 0 && burst_kb * 8 * 1024 > limit_kbit * 1000;
}
