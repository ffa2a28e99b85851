// The monitor's command line: option globals, their parsing and the texts
// printed before the monitor starts.
#pragma once

#include <array>
#include <string>

// At most this many --match strings are kept over all --match options.
inline constexpr int max_match_strings = 32;

extern std::string cfg_file;
extern std::string interface_name;
// The name filter is off exactly while slot 0 holds "NONE".
extern std::array<std::string, max_match_strings> match_str;
extern int match_strings_nr;
extern int kbytes;
extern int one;
extern int only_classes;
extern int show_default;
extern int show_all;
extern int threshold;

// Reads the options and runs the two start-up tests. Returns only when the
// monitor may start; help and version end the process with status 0, the
// start-up errors and options the parser refused with status 1.
int parse_args(int argc, char **argv);

int print_help();
int print_version();
// 1 when the path exists (any kind of file, readable or not).
char config_file_ok(const char *file);
// Adds the non-empty pieces of one --match argument, split at "," and ";".
void split_match_strings(const char *str);

// Every option back to its initial value (tests parse many command lines).
void reset_options();
