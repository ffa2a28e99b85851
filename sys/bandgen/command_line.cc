#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "number.h"

namespace {

constexpr const char *usage_format =
    "Usage: %s <device> <root_class_rate> <root_class_limit> <cfg_file>\n";
constexpr const char *batch_option = "--batch";

}  // namespace

unsigned int root_rate_argument(const char *text) {
  return static_cast<unsigned int>(c_atoi(text));
}

std::optional<gen_arguments> parse_arguments(int argc, char **argv) {
  gen_arguments args;
  // Four words are always the script, whatever the first one says, so that
  // the plain form stays exactly what it has always been.
  int first = 1;
  if (argc == 6 && std::strcmp(argv[1], batch_option) == 0) {
    args.batch = true;
    first = 2;
  } else if (argc != 5) {
    return std::nullopt;
  }
  args.dev = argv[first];
  args.root_class_rate = root_rate_argument(argv[first + 1]);
  args.root_class_limit = root_rate_argument(argv[first + 2]);
  args.cfg_file = argv[first + 3];
  return args;
}

void print_usage(const char *program) { std::printf(usage_format, program); }
