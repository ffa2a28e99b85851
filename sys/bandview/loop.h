// The frame of the monitor: one thread waiting on a periodic timer, the
// termination signals and standard input. Every tick polls the device,
// every third tick draws the screen.
#pragma once

#include <signal.h>

#include "options.h"

// The period of a tick, in microseconds.
inline constexpr long tick_period_us = 333333;

enum class tick_result { go_on, finished, failed };

// What sees the credited records after each drawing tick, beside the
// outputs: the web view takes its snapshot there, on the loop's thread,
// the only one that touches the records.
class tick_listener {
 public:
  virtual ~tick_listener() = default;
  // After every tick's poll: the web view polls the IFB device here.
  virtual void polled(const monitor_options &) {}
  virtual void drawn(const monitor_options &o) = 0;
};

// What happens on one tick, apart from the waiting. The poll and the draw
// are seams for tests; the monitor uses qclass_list and draw_output.
struct ticker {
  const monitor_options &options;
  int (*poll)(const char *dev);
  // False when the screen could not be written (errno says why).
  bool (*draw)(const monitor_options &o);
  tick_listener *listener = nullptr;
  // Cycles 1, 2, 0; the tick draws when it is 0.
  int show = 1;
  // Drawing ticks seen in one-shot mode.
  int calls = 0;
  // Before each poll and after each good one, when set: the configuration
  // followed (--follow) and the classes that do not fit it told.
  void (*before_poll)(const monitor_options &o) = nullptr;
  void (*after_poll)(const monitor_options &o) = nullptr;

  tick_result tick();
  // A drawing tick: finished once the one-shot screen has been drawn,
  // failed (said on standard error) when the screen could not be written.
  tick_result bandview();
};

// SIGINT, SIGHUP and SIGTERM.
sigset_t termination_signals();
// Holds the termination signals back until the loop takes them from its
// signal descriptor, so that none arriving during start-up is lost, and
// gives them the handler that ends the process where the loop cannot take
// them (see signals_end_at_once).
void block_termination_signals();

// While one lives, the termination signals are let through and end the
// process at once: around work that may wait without end (a
// configuration from a FIFO that nobody writes, a screen for a pipe that
// nobody reads, a kernel slow to answer), where the loop would never get
// back to its signal descriptor. One held back until then ends it as soon
// as the guard is made. The status is the status at end.
class signals_end_at_once {
 public:
  signals_end_at_once();
  signals_end_at_once(const signals_end_at_once &) = delete;
  signals_end_at_once &operator=(const signals_end_at_once &) = delete;
  ~signals_end_at_once();
};

// A closed standard output would hand its number to the first file the
// monitor opens, and the screens would go into that. It is taken by a
// descriptor that refuses writes, so that the first screen fails as it
// would have.
void hold_closed_output();

// The status a termination signal or the one-shot screen ends the monitor
// with; 0 unless set.
void set_status_at_end(int status);

// Releases the lists (and the index into them).
void cleanup();

// Runs the monitor until a termination signal or the one-shot screen (the
// status at end), a failed poll or a screen that could not be written (1);
// returns that exit status. The termination signals must already be
// blocked. `listener`, when given, sees every drawing tick.
int run_monitor(const monitor_options &o, tick_listener *listener = nullptr);
