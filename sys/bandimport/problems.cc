/*
 * Gathers errors in the order they are found and prints them in the order of file, line and
 * column. Printing sorts a copy, so list() keeps the order of adding. Values quoted into messages
 * are escaped, which keeps each on one line.
 */
#include "problems.h"

#include <algorithm>
#include <tuple>

#include "format.h"
#include "text_escape.h"

namespace {

constexpr const char *located = "%s:%d:%d: error: %s\n";
constexpr const char *at_line = "%s:%d: error: %s\n";
constexpr const char *in_file = "%s: error: %s\n";

shown_byte message_byte(unsigned char c) {
  if (c == '"' || c == '\\') return shown_byte::backslashed;
  if (c < 0x20) return shown_byte::named;
  return c < 0x7f ? shown_byte::itself : shown_byte::hex;
}

}  // namespace

void problems::add(std::string_view file, int line, int column, std::string message) {
  list_.push_back({std::string(file), line, column, std::move(message)});
}

std::string problems::text() const {
  // Found in passes (rows, then addresses, then names), told in the order
  // of the file.
  std::vector<problem> sorted = list_;
  // Stable, so that problems at the same place stay in the order they were added. A column of 0
  // puts a whole row's fault before those of its cells.
  std::stable_sort(sorted.begin(), sorted.end(), [](const problem &a, const problem &b) {
    return std::tie(a.file, a.line, a.column) < std::tie(b.file, b.line, b.column);
  });
  std::string out;
  for (const problem &p : sorted) {
    out += p.column > 0 ? format(located, p.file.c_str(), p.line, p.column, p.message.c_str())
           : p.line > 0 ? format(at_line, p.file.c_str(), p.line, p.message.c_str())
                        : format(in_file, p.file.c_str(), p.message.c_str());
  }
  return out;
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  append_escaped(out, value, message_byte);
  out += '"';
  return out;
}
