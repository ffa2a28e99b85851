// The configuration reader's one entry: scan a file into the lists of
// lists.h.
#pragma once

// Reads `cfg_file` (or standard input when it cannot be opened) into the
// class lists. Returns 0 after a clean read, 1 when a configuration error
// was reported; the lists keep what was read before the error either way.
int read_cfg(const char *cfg_file);

// Forgets everything read so far (lists, statement flags, line counter,
// start condition) so that tests and the fuzz target can read many files in
// one process. The programs never call it.
void reader_reset();
