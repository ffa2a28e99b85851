// The import's errors, each at FILE:LINE:COLUMN of the CSV (the cell's
// number, from 1; 0 when the fault is the whole record or file). All of
// them are gathered before anything is written, so that one run names
// every row to mend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct problem {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
};

class problems {
 public:
  void add(std::string_view file, int line, int column, std::string message);
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  const std::vector<problem> &list() const { return list_; }
  // One line each, "FILE:LINE:COLUMN: error: MESSAGE\n" (without the
  // column when it is 0, without the line too when that is).
  std::string text() const;

 private:
  std::vector<problem> list_;
};

// A cell's value as messages quote it: in double quotes, a quote and a
// backslash after a backslash, tab, line feed and carriage return as \t,
// \n and \r, every other byte outside printable ASCII as \xNN, so that a
// message stays one line whatever the cell holds.
std::string quoted(std::string_view value);
