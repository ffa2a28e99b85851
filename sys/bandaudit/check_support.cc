/*
 * Finds an entry's line, or the client's when none was recorded.
 */
#include "check_support.h"

int client_view::entry_line(bool dst, std::size_t i) const {
  if (!at) {
    return line();
  }
  const std::vector<int> &lines = dst ? at->dst : at->src;
  return i < lines.size() ? lines[i] : line();
}
