// bandgen: the shaping script (or tc batch file) for one configuration on
// standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "address.h"
#include "batch.h"
#include "command_line.h"
#include "device.h"
#include "hash_plan.h"
#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "script.h"
#include "update.h"
#include "update_ids.h"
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
int read_configuration(const gen_arguments &args, const char *path) {
  if (!args.batch && !args.update_from && !args.ids) return read_cfg(path);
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
  if (args->ids) {
    const int read_error = read_configuration(*args, args->cfg_file);
    write_ids(stdout);
    free_classes_list();
    return finish_output("the script") != 0 || read_error ? 1 : 0;
  }
  if (args->update_from) {
    const int status = write_update(
        stdout, *args, [&](const char *path) { return read_configuration(*args, path); });
    return status ? status : finish_output("the script");
  }
  const int read_error = read_configuration(*args, args->cfg_file);
  if (read_error == read_nothing || (read_error == read_failed && args->batch)) {
    free_classes_list();
    return 1;
  }
  // Checked before the first line: tc would build half the tree and fail.
  const std::uint64_t needed = last_minor_needed();
  if (needed > last_minor) {
    std::fflush(stdout);
    std::fputs(minor_overflow_message(needed).c_str(), stderr);
    free_classes_list();
    return 1;
  }
  if (args->hashed) {
    write_hashed(stdout, stderr, args->dev, args->root_class_rate, args->root_class_limit,
                 args->batch, args->upload_ifb);
  } else {
    using writer = unsigned int (*)(FILE *, const char *, unsigned int, unsigned int);
    const writer write = args->batch ? (args->upload_ifb ? write_upload_ifb_batch : write_batch)
                                     : (args->upload_ifb ? write_upload_ifb_script : write_script);
    write(stdout, args->dev, args->root_class_rate, args->root_class_limit);
  }
  free_classes_list();
  if (finish_output("the script") != 0) return 1;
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
