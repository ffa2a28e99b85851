// A cell without the blanks and tabs around it: exports pad cells after
// the comma ("a, b"), which no value of ours keeps.
#pragma once

#include <string_view>

inline std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
