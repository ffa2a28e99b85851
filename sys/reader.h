// The configuration reader's one entry: scan a file into the lists of
// lists.h.
#pragma once

// Reads `cfg_file` (or standard input when it cannot be opened) into the
// class lists. Returns 0 after a clean read, 1 when a configuration error
// was reported; the lists keep what was read before the error either way.
int read_cfg(const char *cfg_file);
