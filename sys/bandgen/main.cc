// bandgen: the shaping script (or tc batch file) for one configuration on
// standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "address.h"
#include "command_line.h"
#include "device.h"
#include "lists.h"
#include "output.h"
#include "reader.h"
#include "upload_ifb.h"

namespace {

// A million filter lines go out through this; the default buffer would
// cost a system call every few kilobytes.
char output_buffer[1 << 18];

constexpr const char *write_error_format = "bandgen: cannot write %s: %s\n";

// A script cut short by a full disk must not look like a finished one.
int finish_output(const char *what) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, write_error_format, what, std::strerror(errno));
  return 1;
}

// The batch form's standard output is a file that tc applies as it stands,
// so a configuration error must leave it empty: the reader's message goes
// to standard error instead, and nothing is written. The script keeps the
// message ahead of what it writes. A clean configuration read from standard
// input in place of an unopenable path is still written in both forms.
int read_configuration(const output_request &r, const char *path) {
  if (r.what == output_request::form::script) return read_cfg(path);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, write_error_format, "the script", std::strerror(errno));
    std::exit(1);
  }
  const int error = read_cfg(path);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return error;
}

int run(int argc, char **argv) {
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  std::optional<gen_arguments> args = parse_arguments(argc, argv);
  if (!args) {
    print_usage(argc > 0 ? argv[0] : "bandgen");
    return 1;
  }
  if (args->what == gen_arguments::request::help) {
    print_help();
    return finish_output("the help text");
  }
  if (args->what == gen_arguments::request::version) {
    print_version();
    return finish_output("the version");
  }
  if (!args->ids && !safe_device_name(args->dev)) {
    std::fputs(unsafe_device_message(args->dev).c_str(), stderr);
    return 1;
  }
  if (args->upload_ifb && !upload_device_name(args->dev)) {
    std::fputs(upload_device_message(args->dev).c_str(), stderr);
    return 1;
  }
  if (!args->ids) std::fputs(rate_warnings(*args).c_str(), stderr);
  init_classes_list();
  const output_request request = output_request_of(*args);
  const int status = write_output(
      stdout, stderr, request, [&](const char *path) { return read_configuration(request, path); });
  if (finish_output("the script") != 0) return 1;
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    out_of_memory();
  }
}
