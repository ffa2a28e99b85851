// What a CSV cell may become in the configuration. The reader takes a class
// or client name of letters, digits, '-' and '_' and nothing else, so a
// name is reworded into those bytes before it is written; nothing a cell
// holds can then end a statement or open one. The text of a cell kept
// whole goes into a // comment, which only a line feed ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name the reader takes, made of the cell: each run of other bytes
// (blanks, punctuation, every byte of a non-ASCII letter) becomes one '-',
// and '-' at either end is dropped: "Jane Doe (b.)" is Jane-Doe-b.
// Empty when nothing of the cell can stand in a name.
std::string reworded_name(std::string_view cell);

// Whether the reader would take `name` as it is: not empty, letters,
// digits, '-' and '_' only.
bool name_as_written(std::string_view name);

// The class name the reader takes for its default section, in any case.
bool is_default_keyword(std::string_view name);

// The text of a comment line, one line whatever the cell holds: a
// backslash as "\\", tab, line feed and carriage return as \t, \n, \r,
// other control bytes and DEL as \xNN; UTF-8 stays as it is. Only the
// first longest_comment_cell bytes are kept (then "..."), so that the line
// stays far below the 16,382 bytes the reader scans in one token.
inline constexpr std::size_t longest_comment_cell = 512;
std::string comment_text(std::string_view cell);

// The cell back from its comment text (for --export): \\, \t, \n, \r and
// \xNN as the bytes they stand for, anything else as it is.
std::string comment_cell(std::string_view text);

// A leaf queue from a cell: tc words (letters, digits, '_', '.', '-'),
// separated by blanks, written with one blank between them ("cake
// diffserv4"). Empty when the cell holds anything else or nothing.
std::string que_words(std::string_view cell);

// A stable client id from a cell: a plain decimal, digits alone without a
// leading zero (values past 2147483647 as some larger one); -1 when the
// cell is not one. "0042" is not 42: the id would come back from --export
// as another circuit id.
std::int64_t client_id(std::string_view cell);
