// Shared by the reader's unit tests: read a text through read_cfg as a
// program would, with standard output and fatal conditions captured.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

struct read_outcome {
  int status = -1;     // read_cfg's result; 2 when a fatal condition ended it
  std::string output;  // what the reader printed on standard output
  std::string fatal;   // the fatal diagnostic, empty when there was none
  std::string lists;   // dump_lists() after the read
};

// Writes `text` to a fresh file, resets the reader and reads the file.
read_outcome read_text(const std::string &text);
// The same for a path that exists (or not) as it is.
read_outcome read_path(const std::string &path);

// A file under the test's temporary directory holding `text`.
std::string write_temp_file(const std::string &text);

// One case of the scanner's and the statement rules' tables: a text, the
// exact standard output of reading it and the exact dump of the lists
// afterwards. A case with output is an error case (status 1); no case
// reaches a fatal condition.
struct scan_case {
  const char *label;
  std::string text;
  std::string output;
  std::string lists;
};
inline void PrintTo(const scan_case &c, std::ostream *os) { *os << c.label; }
// Reads the case's text and checks all of it.
void expect_scan(const scan_case &c);

// Texts the tables share.
inline const std::string no_default = "default_bandwidth 0\n";
// The dump of a class c with the rates 1, 2, 3 and 4 and the default que.
inline const std::string class_c =
    "class [c] bandwidth 1 limit 2 burst 3 priority 4 que [pfifo limit 5]\n";
inline std::string unknown(int line) {
  return "Error al line " + std::to_string(line) + " (Unknown statement).\n";
}
