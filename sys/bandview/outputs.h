// What a drawing tick writes: the screen, or the machine-readable outputs
// (JSON lines on standard output, a Prometheus textfile), all over the
// same credited records.
#pragma once

#include "options.h"

// One drawing tick's output, as the options ask for it. False when the
// screen could not be written (errno says why). JSON lines that cannot be
// written end the process with status 1 after one line on standard error,
// and so does the textfile with --one; a running monitor whose textfile
// cannot be written says so once and goes on (see textfile_writer).
bool draw_output(const monitor_options &o);
