// bandgen: the shaping script (or tc batch file) for one configuration on
// standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "address.h"
#include "batch.h"
#include "command_line.h"
#include "device.h"
#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "script.h"

namespace {

// A million filter lines go out through this; the default buffer would
// cost a system call every few kilobytes.
char output_buffer[1 << 18];

constexpr const char *write_error_format = "bandgen: cannot write the script: %s\n";

int run(int argc, char **argv) {
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  std::optional<gen_arguments> args = parse_arguments(argc, argv);
  if (!args) {
    print_usage(argc > 0 ? argv[0] : "bandgen");
    return 1;
  }
  if (!safe_device_name(args->dev)) {
    std::fputs(unsafe_device_message(args->dev).c_str(), stderr);
    return 1;
  }
  init_classes_list();
  const int read_error = read_cfg(args->cfg_file);
  // Checked before the first line: tc would build half the tree and fail.
  const std::uint64_t needed = last_minor_needed();
  if (needed > last_minor) {
    std::fflush(stdout);
    std::fputs(minor_overflow_message(needed).c_str(), stderr);
    free_classes_list();
    return 1;
  }
  if (args->batch)
    write_batch(stdout, args->dev, args->root_class_rate, args->root_class_limit);
  else
    gen_script(args->dev, args->root_class_rate, args->root_class_limit);
  free_classes_list();
  // A script cut short by a full disk must not look like a finished one.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, write_error_format, std::strerror(errno));
    return 1;
  }
  return read_error ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
}
