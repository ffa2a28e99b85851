// The words of one line of a text file the programs write and read back
// (id files, tc batches): runs of anything but blanks, tabs and carriage
// returns.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

inline std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}
