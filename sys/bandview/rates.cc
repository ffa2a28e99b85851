/*
 * Turns successive counter readings into rates. poll_clock measures the time between polls and
 * tick_length settles which length to use; credit_record then divides the counter differences by
 * it, unless counters_restarted finds that they mean nothing.
 */
#include "rates.h"

#include <time.h>

#include <cmath>

namespace {

constexpr double on_time_share = 0.05;
constexpr std::uint64_t half_of_bytes = UINT64_MAX >> 1;
constexpr std::uint32_t half_of_packets = UINT32_MAX >> 1;

}  // namespace

double tick_length(double measured_seconds) {
  // Written as a negation so that NaN takes this way too. The nominal band runs from about 0.3167
  // to 0.35 seconds.
  if (!(measured_seconds > 0) ||
      std::fabs(measured_seconds - tick_seconds) <= on_time_share * tick_seconds) {
    return tick_seconds;
  }
  return measured_seconds;
}

double clock_monotonic_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double (*monotonic_seconds)() = clock_monotonic_seconds;

void poll_clock::begin_poll() {
  const double now = monotonic_seconds();
  seconds_ = timed_ ? tick_length(now - last_) : tick_seconds;
  last_ = now;
  timed_ = true;
}

bool counters_restarted(const _bandview &qs, std::uint64_t sent, std::uint32_t pkts) {
  // Unsigned subtraction wraps as the counters do: from UINT64_MAX - 999 to 2000 gives 3000, while
  // from 1000 to 999 gives UINT64_MAX.
  return sent - qs.sent > half_of_bytes ||
         static_cast<std::uint32_t>(pkts - qs.pkts) > half_of_packets;
}

void credit_record(_bandview &qs, int slot, bool measured, std::uint64_t sent, std::uint32_t pkts,
                   double seconds) {
  // Slots 0, 3 and 6 fill packet samples 0, 1 and 2.
  const bool sampled = slot % 3 == 0;
  if (!measured) {
    qs.bps[slot] = 0;
    qs.pps[slot / 3] = 0;
  } else if (counters_restarted(qs, sent, pkts)) {
    qs.bps[slot] = 0;
    if (sampled) {
      qs.pps[slot / 3] = 0;
    }
  } else {
    const float bytes = static_cast<float>(sent - qs.sent);
    qs.bps[slot] = static_cast<float>(static_cast<double>(bytes) / seconds);
    if (sampled) {
      // Packets per nominal tick: the column counts a third of a second.
      const std::uint32_t packets = pkts - qs.pkts;
      qs.pps[slot / 3] = static_cast<float>(packets * (tick_seconds / seconds));
    }
  }
  // Must follow the subtractions above, which need the old base.
  qs.sent = sent;
  qs.pkts = pkts;
}
