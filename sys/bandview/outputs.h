// What a drawing tick writes: the screen, or the machine-readable outputs
// (JSON lines on standard output, a Prometheus textfile), all over the
// same credited records.
#pragma once

#include <string>

// 1: JSON lines on standard output instead of the screen (--json).
extern int json_output;
// Not empty: the Prometheus textfile to rewrite (--prometheus FILE).
extern std::string prometheus_file;
// 1: every family in the textfile, also those PromQL derives from the
// counters and HTB's token gauges (--prometheus-all).
extern int prometheus_all;

// True when a machine-readable output replaces the screen.
bool machine_output();

// One drawing tick's output. False when the screen could not be written
// (errno says why); a machine-readable output that cannot be written ends
// the process with status 1 after one line on standard error.
bool draw_output();
