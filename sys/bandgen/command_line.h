// bandgen's command line: <device> <root_class_rate> <root_class_limit>
// <cfg_file>, optionally preceded by --batch.
#pragma once

#include <optional>

struct gen_arguments {
  bool batch = false;
  const char *dev = nullptr;
  unsigned int root_class_rate = 0;
  unsigned int root_class_limit = 0;
  const char *cfg_file = nullptr;
};

// Empty when the arguments fit neither form; the caller prints the usage.
std::optional<gen_arguments> parse_arguments(int argc, char **argv);

// The usage line on standard output, with the name the program was run by.
void print_usage(const char *program);

// A root rate argument read as atoi reads it, then taken as unsigned 32-bit
// (-8 becomes 4294967288).
unsigned int root_rate_argument(const char *text);
