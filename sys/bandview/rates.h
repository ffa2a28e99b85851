// The arithmetic of one credit: how much time a poll's counters cover, and
// what a record's new counters say about the traffic since its last ones.
#pragma once

#include <cstdint>

#include "lists.h"

// The period of a tick in seconds, as the rates divide by it while the
// ticks come on time.
inline constexpr double tick_seconds = 0.333333;

// The time between two polls as the rates divide by it. The timer fires at
// fixed points, so a tick a little late is followed by one a little early
// and the nine-slot mean evens them out: within a twentieth of the period
// the nominal tick stands, and on-time screens read as they always have.
// A poll held up longer, or periods missed under load, are measured.
double tick_length(double measured_seconds);

double clock_monotonic_seconds();
// The clock the polls are timed with; tests put one of their own here.
extern double (*monotonic_seconds)();

// The seconds one poll's counters cover, since the poll before it: the
// clock is read once a poll, when the kernel has read the counters.
// Untimed, a poll covers one period.
class poll_clock {
 public:
  void begin_poll();
  double seconds() const { return seconds_; }

 private:
  double last_ = 0;
  double seconds_ = tick_seconds;
  bool timed_ = false;
};

// A kernel counter only goes forward, wrapping at its width (64 bits for
// bytes, 32 for packets); one that steps back by more than half its range
// belongs to a class that was deleted and made again.
bool counters_restarted(const _bandview &qs, std::uint64_t sent, std::uint32_t pkts);

// Credits the counters `sent` and `pkts`, read `seconds` after the record's
// last ones, to history slot `slot`. Without `measured` (the first poll)
// they only become the base; so they do after a restart, with 0 for the
// slot, since what the old class counted is gone.
void credit_record(_bandview &qs, int slot, bool measured, std::uint64_t sent, std::uint32_t pkts,
                   double seconds);
