// The frame of the monitor: one thread waiting on a periodic timer, the
// termination signals and standard input. Every tick polls the device,
// every third tick draws the screen.
#pragma once

#include <signal.h>

// The period of a tick, in microseconds.
inline constexpr long tick_period_us = 333333;

enum class tick_result { go_on, finished, failed };

// What happens on one tick, apart from the waiting. The poll and the draw
// are seams for tests; the monitor uses qclass_list and puts_qs.
struct ticker {
  int (*poll)(const char *dev);
  void (*draw)();
  // Cycles 1, 2, 0; the tick draws when it is 0.
  int show = 1;
  // Drawing ticks seen in one-shot mode.
  int calls = 0;

  tick_result tick();
  // A drawing tick. True when the one-shot screen has been drawn.
  bool bandview();
};

// SIGINT, SIGHUP and SIGTERM.
sigset_t termination_signals();
// Holds the termination signals back until the loop takes them from its
// signal descriptor, so that none arriving during start-up is lost.
void block_termination_signals();

// Releases the lists (and the index into them).
void cleanup();

// Runs the monitor until a termination signal (0), the one-shot screen (0)
// or a failed poll (1); returns that exit status. The termination signals
// must already be blocked.
int run_monitor();
