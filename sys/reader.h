// The configuration reader's one entry: scan a file into the lists of
// lists.h.
#pragma once

#include <cstdio>

// Reads `cfg_file` into the class lists. A file that cannot be opened is
// named on standard error with the reason, and standard input is read
// instead (and closed afterwards). Returns 0 after a clean read, 1 when a
// configuration error was reported; the lists keep what was read before the
// error either way.
int read_cfg(const char *cfg_file);

// Reads an open stream, named `name` in fatal diagnostics, like read_cfg;
// the stream stays open.
int read_cfg_stream(FILE *in, const char *name);

// Forgets everything read so far (lists, statement flags, line counter,
// start condition) so that tests and the fuzz target can read many files in
// one process. The programs never call it.
void reader_reset();

// Receives the one-line diagnostic (no newline) of a fatal reading
// condition: a read error, a match longer than the scanner's buffer, no
// memory. The default prints it on standard error after the program's name
// and exits with status 2. A replacement must not return; tests and the
// fuzz target throw. Returns the previous handler.
using reader_fatal_handler = void (*)(const char *message);
reader_fatal_handler set_reader_fatal_handler(reader_fatal_handler handler);
