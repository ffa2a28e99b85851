/*
 * Opens a configuration, supplies its bytes to the scanner, and turns each outcome into a result
 * code or a fatal diagnostic. read_cfg chooses between the file and standard input, and
 * read_cfg_stream records the stream's name for diagnostics before it scans. Fatal conditions met
 * here or passed in through the scanner's hooks share one replaceable handler. Neither read
 * function clears earlier state, so an independent second read needs reader_reset first.
 */
#include "reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lists.h"
#include "scanner.h"
#include "statements.h"

namespace {

// Named in fatal diagnostics.
std::string input_name = "standard input";

[[noreturn]] void exit_fatal(const char *message) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message);
  std::exit(2);
}

reader_fatal_handler fatal_handler = exit_fatal;

// Declared apart from its body because GCC takes no attribute after the declarator of a
// definition; this one has calls checked against their format.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

void fatal(const char *format, ...) {
  char message[8192];  // room for a path of PATH_MAX bytes
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  // Ended before the handler runs, since a handler that throws would skip it.
  va_end(args);
  fatal_handler(message);
  std::abort();  // a handler that returns breaks its contract
}

struct file_closer {
  void operator()(FILE *f) const { std::fclose(f); }
};

}  // namespace

reader_fatal_handler set_reader_fatal_handler(reader_fatal_handler handler) {
  reader_fatal_handler previous = fatal_handler;
  fatal_handler = handler ? handler : exit_fatal;
  return previous;
}

void scanner_overflow(int line) {
  fatal("%s: line %d: text too long to scan (over %d characters)", input_name.c_str(), line,
        longest_match);
}

void reader_out_of_memory() { fatal("%s: out of memory", input_name.c_str()); }

void scanner_failed(const char *what) { fatal("%s: %s", input_name.c_str(), what); }

std::size_t scanner_read(FILE *in, char *buf, std::size_t max, bool interactive) {
  for (;;) {
    std::size_t n = 0;
    if (interactive) {
      int c = 0;
      while (n < max && (c = std::getc(in)) != EOF) {
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
      }
    } else {
      n = std::fread(buf, 1, max, in);
    }
    // Bytes read before an error are delivered first; the error is dealt with by a later call that
    // gets none.
    if (n > 0 || !std::ferror(in)) return n;
    if (errno != EINTR) fatal("cannot read %s: %s", input_name.c_str(), std::strerror(errno));
    // An interrupted read is retried with the flag cleared, or a following end of input would
    // still look like an error.
    std::clearerr(in);
  }
}

int read_cfg_stream(FILE *in, const char *name) {
  input_name = name;
  try {
    return scan_stream(in) ? read_failed : read_clean;
  } catch (const std::bad_alloc &) {
    reader_out_of_memory();
  }
}

int read_cfg(const char *cfg_file) {
  std::unique_ptr<FILE, file_closer> in(std::fopen(cfg_file, "r"));
  if (in) return read_cfg_stream(in.get(), cfg_file);
  // Taken before isatty, which may overwrite errno.
  const char *reason = std::strerror(errno);
  // Nobody types a configuration: a program started from a shell with a
  // mistyped path would sit there looking hung.
  if (isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "%s: cannot open %s: %s; standard input is a terminal, nothing read\n",
                 program_invocation_short_name, cfg_file, reason);
    return read_nothing;
  }
  std::fprintf(stderr, "%s: cannot open %s: %s; reading standard input\n",
               program_invocation_short_name, cfg_file, reason);
  in.reset(stdin);
  return read_cfg_stream(in.get(), "standard input") == read_clean ? read_substituted
                                                                   : read_failed;
}

void reader_reset() {
  free_classes_list();
  init_classes_list();
  default_bandwidth = 0;
  default_upload = 0;
  clear_statement_flags();
  scanner_reset();
}
