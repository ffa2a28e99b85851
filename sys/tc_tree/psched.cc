#include "psched.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr double usec_per_sec = 1e6;

constexpr double two_to_32 = 4294967296.0;
constexpr double two_to_63 = 9223372036854775808.0;

// A double cut to tc's 32-bit unsigned as x86-64 code cuts it: through a
// signed 64-bit conversion, whose result for 2^63 and more is 2^63, of
// which the low 32 bits are 0.
std::uint32_t tc_cut(double v) {
  if (!(v < two_to_63)) {
    return 0;
  }
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

psched_clock make_psched_clock(std::uint32_t t2us, std::uint32_t us2t, std::uint32_t clock_res,
                               std::uint32_t hz) {
  psched_clock c{t2us, us2t, clock_res, hz, 0};
  // A clock of nanosecond resolution reports its conversion the other way
  // round; its ticks then run at the resolution's rate.
  const double t2us_used = clock_res == 1000000000 ? us2t : t2us;
  const double clock_factor = clock_res / usec_per_sec;
  c.tick_in_usec = us2t ? t2us_used / us2t * clock_factor : 0;
  return c;
}

bool read_psched(psched_clock &out, std::string &error, const char *path) {
  std::unique_ptr<std::FILE, file_closer> f(std::fopen(path, "r"));
  if (!f) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  unsigned int t2us = 0, us2t = 0, clock_res = 0, hz = 0;
  if (std::fscanf(f.get(), "%08x%08x%08x%08x", &t2us, &us2t, &clock_res, &hz) != 4 || !us2t) {
    error = std::string("cannot read the clock from ") + path;
    return false;
  }
  out = make_psched_clock(t2us, us2t, clock_res, hz);
  return true;
}

xmit_time xmit_ticks(const psched_clock &clock, std::uint64_t rate, std::uint64_t size) {
  if (rate == 0) {
    return {0, true};
  }
  const double usec = usec_per_sec * (static_cast<double>(size) / static_cast<double>(rate));
  const std::uint32_t whole_usec = tc_cut(usec);
  const double ticks = whole_usec * clock.tick_in_usec;
  return {tc_cut(ticks), !(usec < two_to_32) || !(ticks < two_to_32)};
}

std::uint64_t htb_default_burst(const psched_clock &clock, std::uint64_t rate, std::uint32_t mtu) {
  return (clock.hz ? rate / clock.hz : 0) + mtu;
}

std::uint64_t burst_of_ticks(const psched_clock &clock, std::uint64_t rate, std::uint32_t ticks) {
  if (rate == 0) {
    return 0;
  }
  // Ticks grow with the size (never shrink), so the first size that
  // reaches them is found by halving; a size past the 32 bits is past
  // every buffer.
  const auto reaches = [&](std::uint64_t size) {
    const xmit_time t = xmit_ticks(clock, rate, size);
    return t.wrapped || t.ticks >= ticks;
  };
  std::uint64_t low = 0;                        // may fall short
  std::uint64_t high = std::uint64_t{1} << 63;  // reaches: far past 2^32 microseconds
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (reaches(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}
