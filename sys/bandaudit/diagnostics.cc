/*
 * Stores findings in the order they arrive and prints them in line order at the end. The index
 * that add returns is what note uses to attach an explanation, and it stays valid because findings
 * are only appended.
 */
#include "diagnostics.h"

#include <algorithm>
#include <numeric>

namespace {

const char *word(severity level) {
  switch (level) {
    case severity::error:
      return "error";
    case severity::warning:
      return "warning";
    case severity::note:
      return "note";
  }
  return "";
}

// A line of 0 or less leaves the line field out, giving "FILE: warning: ..." instead of "FILE:12:
// warning: ...".
void print_one(FILE *out, const std::string &file, int line, severity level,
               const std::string &text) {
  if (line > 0) {
    std::fprintf(out, "%s:%d: %s: %s\n", file.c_str(), line, word(level), text.c_str());
  } else {
    std::fprintf(out, "%s: %s: %s\n", file.c_str(), word(level), text.c_str());
  }
}

}  // namespace

// Findings of level note go into the list but raise neither count.
std::size_t diagnostics::add(int line, severity level, std::string text) {
  if (level == severity::error) {
    ++errors_;
  }
  if (level == severity::warning) {
    ++warnings_;
  }
  findings_.push_back({line, level, std::move(text), {}});
  return findings_.size() - 1;
}

// `about` indexes the list unchecked, so it must be a number that add returned on this same
// object.
void diagnostics::note(std::size_t about, int line, std::string text) {
  findings_[about].notes.emplace_back(line, std::move(text));
}

bool diagnostics::mentions(const std::string &words) const {
  return std::any_of(findings_.begin(), findings_.end(),
                     [&](const finding &f) { return f.text.find(words) != std::string::npos; });
}

void diagnostics::print(FILE *out, const std::string &file) const {
  std::vector<std::size_t> order(findings_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return findings_[a].line < findings_[b].line;
  });
  for (std::size_t i : order) {
    const finding &f = findings_[i];
    print_one(out, file, f.line, f.level, f.text);
    for (const auto &[line, text] : f.notes) {
      print_one(out, file, line, severity::note, text);
    }
  }
}

std::string counted(long long n, const char *singular, const char *plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}
