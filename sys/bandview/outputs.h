// What a drawing tick writes: the screen, or the machine-readable outputs
// (JSON lines on standard output, a Prometheus textfile), all over the
// same credited records.
#pragma once

#include <string_view>
#include <vector>

#include "options.h"

// One drawing tick's output, as the options ask for it. False when the
// screen could not be written (errno says why). JSON lines that cannot be
// written end the process with status 1 after one line on standard error,
// and so does the textfile with --one; a running monitor whose textfile
// cannot be written says so once and goes on (see textfile_writer).
bool draw_output(const monitor_options &o);

// The exposition of the current drawing tick (the records as draw_output
// found them, at its time), written once however many outputs serve it:
// the textfile and the web view's /metrics. The pieces stay valid until
// the next drawing tick.
struct tick_exposition {
  double unix_time;
  const std::vector<std::string_view> &pieces;
};
tick_exposition exposition_of_tick(const monitor_options &o);
