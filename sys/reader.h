// The configuration reader's one entry: scan a file into the lists of
// lists.h.
#pragma once

#include <cstdio>

#include "reader_messages.h"

// read_cfg's results.
inline constexpr int read_clean = 0;
// A configuration error was reported: what was read before it stays in
// the lists.
inline constexpr int read_failed = 1;
// The path could not be opened and standard input, read in its place, held
// a clean configuration: a failure for the exit status, but the lists are
// whole.
inline constexpr int read_substituted = 2;
// The path could not be opened and standard input is a terminal, which is
// not waited on: nothing was read.
inline constexpr int read_nothing = 3;

// Reads `cfg_file` into the class lists. A file that cannot be opened is
// named on standard error with the reason, and standard input is read
// instead (and closed afterwards), unless it is a terminal. Even a clean
// configuration from standard input is not read_clean: the file asked for
// was not the one read.
int read_cfg(const char *cfg_file);

// Reads an open stream, named `name` in fatal diagnostics, like read_cfg;
// the stream stays open.
int read_cfg_stream(FILE *in, const char *name);

// Forgets everything read so far (lists, statement flags, line counter,
// start condition) so that tests and the fuzz target can read many files in
// one process; bandgen --update reads its two files with it between them.
void reader_reset();

// Receives the one-line diagnostic (no newline) of a fatal reading
// condition: a read error, a match longer than the scanner's buffer, no
// memory. The default prints it on standard error after the program's name
// and exits with status 2. A replacement must not return; tests and the
// fuzz target throw. Returns the previous handler.
using reader_fatal_handler = void (*)(const char *message);
reader_fatal_handler set_reader_fatal_handler(reader_fatal_handler handler);

// Hooks for a program that points at places in the file (bandaudit CHECK).
// Neither changes what the reader builds.

// Where a matched token stands: the part of a statement that the scanner
// expected when it matched it. Comments and blanks are reported too, with
// the place where they stand, so that the lengths of all tokens add up to
// the offset of the next one.
enum class token_place {
  other,
  class_name,   // "default" or a class name (the class opens here)
  class_body,   // a class keyword, "client" (the client opens here) or the close
  client_body,  // a client keyword, a list opening or the client close
  default_value,
  class_bandwidth,
  class_limit,
  class_burst,
  class_priority,
  que_value,
  client_bandwidth,
  client_limit,
  client_burst,
  client_priority,
  client_mark,
  client_upload,
  client_id,
  client_que_value,
  dst_list,  // an entry or the "}" of a dst list
  src_list,
};

struct scanned_token {
  token_place place;
  const char *text;  // not NUL-terminated: `length` bytes
  int length;
  int line;  // the line it starts on
};

// Receives every token before its rule acts on it. Returns the previous
// handler; null (the default) reports nothing.
using reader_token_handler = void (*)(const scanned_token &token);
reader_token_handler set_reader_token_handler(reader_token_handler handler);
