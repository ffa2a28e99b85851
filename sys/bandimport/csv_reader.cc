/*
 * Walks one position through a text held in memory and fills one record per call to next(),
 * counting line ends as it passes them. next() cuts unquoted cells itself and hands quoted ones to
 * read_quoted(); both move the same position and line count. The first fault is kept by fail() and
 * ends the reading: later calls return false at once.
 */
#include "csv_reader.h"

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

csv_reader::csv_reader(std::string_view text) : text_(text) {
  // substr() clamps to the end of the text, so a text shorter than the mark just compares unequal.
  if (text_.substr(0, byte_order_mark.size()) == byte_order_mark) {
    at_ = byte_order_mark.size();
  }
}

bool csv_reader::fail(int line, int column, const char *message) {
  failed_ = true;
  fault_ = {line, column, message};
  return false;
}

bool csv_reader::at_line_end() {
  if (at_ < text_.size() && text_[at_] == '\n') {
    ++at_;
    ++line_;
    return true;
  }
  if (at_ + 1 < text_.size() && text_[at_] == '\r' && text_[at_ + 1] == '\n') {
    at_ += 2;
    ++line_;
    return true;
  }
  return false;
}

// Past the opening quote: up to the closing one, "" standing for one
// quote; line ends inside count as lines of the file.
bool csv_reader::read_quoted(std::string &cell, int record_line, int column) {
  for (;;) {
    const std::size_t quote = text_.find('"', at_);
    if (quote == std::string_view::npos) {
      return fail(record_line, column, "quoted cell not closed before the end of the file");
    }
    const std::string_view part = text_.substr(at_, quote - at_);
    // A CRLF counts once, through its line feed.
    for (char c : part) line_ += c == '\n';
    cell.append(part);
    at_ = quote + 1;
    if (at_ < text_.size() && text_[at_] == '"') {
      cell.push_back('"');
      ++at_;
      continue;
    }
    return true;
  }
}

bool csv_reader::next(csv_record &out) {
  if (failed_) return false;
  while (at_line_end()) {
  }
  if (at_ >= text_.size()) return false;
  out.cells.clear();
  out.line = line_;
  for (;;) {
    const int column = static_cast<int>(out.cells.size()) + 1;
    std::string &cell = out.cells.emplace_back();
    if (at_ < text_.size() && text_[at_] == '"') {
      // read_quoted() moves line_ past line ends inside the cell; a quote never closed must be
      // reported where it opened.
      const int opened = line_;
      ++at_;
      if (!read_quoted(cell, opened, column)) return false;
    } else {
      const std::size_t end = text_.find_first_of(",\r\n\"", at_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      cell.assign(text_.substr(at_, stop - at_));
      at_ = stop;
      if (at_ < text_.size() && text_[at_] == '"') {
        return fail(line_, column,
                    "a quote inside an unquoted cell (quote the whole cell and "
                    "double the quote)");
      }
    }
    // A text that ends in a comma gets here with one more, empty cell: "a," is two cells.
    if (at_ >= text_.size()) return true;
    if (text_[at_] == ',') {
      ++at_;
      continue;
    }
    if (at_line_end()) return true;
    if (text_[at_] == '\r') {
      return fail(line_, column, "a carriage return without its line feed");
    }
    // An unquoted cell stops at a comma, CR, LF, quote or the end, so only a quoted cell can get
    // here.
    return fail(line_, column, "text after the closing quote of a cell");
  }
}
