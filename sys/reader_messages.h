// Where the statement rules send a configuration error message: standard
// output, or a program's handler (bandaudit CHECK collects them). Apart
// from reader.h so that the rules, which the reader drives, need nothing
// of the reader's own.
#pragma once

// Receives each configuration error message (as printed, newline
// included) and its line instead of standard output. Returns the previous
// handler; null restores printing.
using reader_message_handler = void (*)(const char *message, int line);
reader_message_handler set_reader_message_handler(reader_message_handler handler);
