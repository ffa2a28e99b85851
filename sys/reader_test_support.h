// Shared by the reader's unit tests: read a text through read_cfg as a
// program would, with standard output and fatal conditions captured.
#pragma once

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
