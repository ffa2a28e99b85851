// The kernel's packet scheduler clock as tc reads it from /proc/net/psched,
// and the HTB buffer (and police burst) tc computes from a burst in bytes:
// the time the burst takes at the rate, in the kernel's ticks. A plan's
// burst is compared with the kernel's buffer through htb_buffer_ticks,
// which rounds exactly as tc does.
#pragma once

#include <cstdint>
#include <string>

struct psched_clock {
  std::uint32_t t2us = 0;
  std::uint32_t us2t = 0;
  std::uint32_t clock_res = 0;
  std::uint32_t hz = 0;
  double tick_in_usec = 0;  // ticks per microsecond
};

// A clock from the four numbers of /proc/net/psched.
psched_clock make_psched_clock(std::uint32_t t2us, std::uint32_t us2t, std::uint32_t clock_res,
                               std::uint32_t hz);

// Reads `path` (four hexadecimal numbers).
bool read_psched(psched_clock &out, std::string &error, const char *path = "/proc/net/psched");

// The ticks tc writes for `size` bytes at `rate` bytes/s: whole
// microseconds first, then whole ticks, each cut to 32 bits as tc cuts
// them. A time past the 32 bits (a burst of more than about 4,295 s at
// its rate, or of more than 275 s of ticks) is not refused by tc: it
// writes the low bits, and `wrapped` says so.
struct xmit_time {
  std::uint32_t ticks = 0;
  bool wrapped = false;
};
xmit_time xmit_ticks(const psched_clock &clock, std::uint64_t rate, std::uint64_t size);

// The HTB buffer (or cbuffer) tc writes for `burst` bytes at `rate`.
inline xmit_time htb_buffer_ticks(const psched_clock &clock, std::uint64_t rate,
                                  std::uint64_t burst) {
  return xmit_ticks(clock, rate, burst);
}

// The burst tc takes for a class given no burst (or cburst): one MTU
// beyond what the rate sends in one timer tick of the psched clock's hz.
std::uint64_t htb_default_burst(const psched_clock &clock, std::uint64_t rate,
                                std::uint32_t mtu = 1600);

// The smallest burst whose buffer at `rate` is at least `ticks`, without
// wrapping: the burst tc was given for a buffer it wrote, when the rate
// sends at most one byte a tick; at higher rates several bursts give the
// same buffer and this is the first of them.
std::uint64_t burst_of_ticks(const psched_clock &clock, std::uint64_t rate, std::uint32_t ticks);
