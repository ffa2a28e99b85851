// bandaudit --json: the summary and the lookup as one JSON document each,
// with the same facts as their text.
#pragma once

#include <span>

// The rate summary of the lists in memory, on standard output.
void summary_json();

// The lookup of every address, in argument order, on standard output.
void lookup_json(std::span<char *const> addresses);

// read_cfg with its message (a configuration error) sent to standard
// error, so that standard output holds the document alone.
int read_cfg_for_json(const char *path);
