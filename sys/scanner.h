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

// The longest text one match may reach, together with what the scanner
// reads past it looking for a longer match: the fixed buffer of 16384 bytes
// keeps one byte for itself and one for the scanner's look-ahead.
inline constexpr int longest_match = 16382;

// A match, begun on `line`, reached the end of the fixed buffer.
[[noreturn]] void scanner_overflow(int line);
// The scanner or a list operation found no memory.
[[noreturn]] void reader_out_of_memory();
// Any other fatal condition flex reports.
[[noreturn]] void scanner_failed(const char *what);
