// The seams between the flex scanner and the rest of the reader.
#pragma once

#include <cstddef>
#include <cstdio>

// The scanner's line counter (flex's yylineno).
extern int yylineno;

// Scans `in` to its end or to the first error with the scanner's state as
// it stands; true when an error message was printed.
bool scan_stream(FILE *in);
// Fresh scanner buffer, line 1, condition TOP.
void scanner_reset();

// Fills the scanner's buffer: a block of at most `max` bytes, or one line
// when `interactive` (a terminal). Returns 0 at end of input; a read error
// is fatal.
std::size_t scanner_read(FILE *in, char *buf, std::size_t max, bool interactive);

// A match reached the end of the fixed buffer.
[[noreturn]] void scanner_overflow();
// The scanner or a list operation found no memory.
[[noreturn]] void reader_out_of_memory();
// Any other fatal condition flex reports.
[[noreturn]] void scanner_failed(const char *what);
