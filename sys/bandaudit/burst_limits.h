// What tc and the kernel do with a burst as bandgen writes it ("burst Nk",
// N in kilobytes of 1024 bytes, at "rate Rkbps", R in kilobytes of 1000
// bytes a second): the sizes tc refuses, the buffers it wraps, and how long
// a burst lets a client send at its limit.
#pragma once

#include <cstdint>

// tc reads a size into 32 bits of bytes: "burst 4194304k" (4 GiB) and
// more are refused.
constexpr long long first_refused_burst_kb = 4194304;

// The smallest limit whose effective burst under `burst 0` tc refuses.
int first_refused_zero_burst_limit();

// The HTB buffer tc writes for `burst_kb` at `rate_kbps`: the time the
// burst takes at the rate, in 32 bits of the kernel's ticks.
struct buffer_fate {
  bool wrapped = false;
  double seconds = 0;              // the time as written
  std::uint64_t kernel_bytes = 0;  // the burst the kernel gets from the wrapped buffer
};
buffer_fate htb_buffer_fate(long long rate_kbps, long long burst_kb);

// The longest time the buffer holds, in seconds: 2^32 ticks.
double longest_buffer_seconds();

// How long `burst_kb` lasts at `limit_kbit`: burst_kb x 8 x 1024 bits /
// (limit_kbit x 1000) bit/s.
double burst_seconds(long long burst_kb, long long limit_kbit);
// Whether that is more than a second (exactly, in integers).
bool burst_lasts_over_a_second(long long burst_kb, long long limit_kbit);
