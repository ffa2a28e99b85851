// Bursts of the HTB classes and of the upload police rules.
#pragma once

// `burst` when it is set, otherwise 30 % of `limit`, truncated from slightly
// below three tenths, so a limit that is a multiple of 10 gives one less (100
// gives 29, 101 gives 30; tests/data/bandgen/office.sh pins 614 for 2048).
int effective_burst(int burst, int limit);

// The largest effective burst of all classes (clients do not count),
// compared as unsigned values; 0 without classes. The root and default
// classes use it.
unsigned int get_max_burst();
