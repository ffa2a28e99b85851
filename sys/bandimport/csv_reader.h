// CSV as RFC 4180 writes it: cells separated by commas, a cell in double
// quotes may hold commas, line ends and doubled quotes, records end with
// CRLF or LF. A UTF-8 byte-order mark before the first record is skipped,
// as spreadsheet exports put one there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct csv_record {
  std::vector<std::string> cells;
  int line = 0;  // the line the record starts on, from 1
};

struct csv_fault {
  int line = 0;
  int column = 0;  // the cell, from 1
  std::string message;
};

// Reads records one at a time from a text held in memory (the text must
// outlive the reader). Blank lines are skipped. The reader is strict where
// a lenient one would guess: a quote inside an unquoted cell, text after a
// closing quote, a carriage return without its line feed outside quotes
// and a quote left open at the end are faults, not cells.
class csv_reader {
 public:
  explicit csv_reader(std::string_view text);

  // The next record into `out`; false at the end or at a fault (then
  // fault() says which).
  bool next(csv_record &out);
  bool failed() const { return failed_; }
  const csv_fault &fault() const { return fault_; }

 private:
  bool fail(int line, int column, const char *message);
  bool read_quoted(std::string &cell, int record_line, int column);
  // Consumes a line end at the position, if there is one.
  bool at_line_end();

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  bool failed_ = false;
  csv_fault fault_;
};
