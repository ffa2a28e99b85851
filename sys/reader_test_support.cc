/*
 * Runs the reader on a test's text and gathers everything it produced into one read_outcome.
 * read_text writes a temporary file for read_path, which resets the reader, swaps in a throwing
 * fatal handler, captures standard output around read_cfg and dumps the lists last. expect_scan
 * compares that outcome with a table case.
 */
#include "reader_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "list_dump.h"
#include "reader.h"

namespace {

struct fatal_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_fatal(const char *message) { throw fatal_error(message); }

// Points file descriptor 1 at a temporary file for its lifetime.
class stdout_capture {
 public:
  stdout_capture() {
    // Text still buffered from before the capture must reach the real standard output, not the
    // temporary file.
    std::fflush(stdout);
    saved_ = dup(1);
    file_ = std::tmpfile();
    dup2(fileno(file_), 1);
  }
  ~stdout_capture() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(stdout);
    std::string out;
    // Descriptor 1 and file_ share one offset, which the captured writes leave at the end; reading
    // starts from 0 only after this.
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  int saved_;
  FILE *file_;
};

}  // namespace

std::string write_temp_file(const std::string &text) {
  static int serial = 0;
  std::string path = testing::TempDir() + "reader_" + std::to_string(getpid()) + "_" +
                     std::to_string(++serial) + ".cfg";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

read_outcome read_path(const std::string &path) {
  read_outcome result;
  reader_reset();
  reader_fatal_handler previous = set_reader_fatal_handler(throw_fatal);
  {
    stdout_capture capture;
    try {
      result.status = read_cfg(path.c_str());
    } catch (const fatal_error &e) {
      result.status = 2;
      result.fatal = e.what();
    }
    result.output = capture.text();
  }
  set_reader_fatal_handler(previous);
  // Dumped after a fatal stop too, so tests can check what was read before it.
  result.lists = dump_lists();
  return result;
}

read_outcome read_text(const std::string &text) {
  std::string path = write_temp_file(text);
  read_outcome result = read_path(path);
  std::remove(path.c_str());
  return result;
}

void expect_scan(const scan_case &c) {
  const read_outcome got = read_text(c.text);
  EXPECT_EQ(got.output, c.output);
  EXPECT_EQ(got.lists, c.lists);
  EXPECT_EQ(got.status, c.output.empty() ? 0 : 1);
  EXPECT_EQ(got.fatal, "");
}
