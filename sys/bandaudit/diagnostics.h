// CHECK's findings, printed in the compiler form that editors jump to:
// "FILE:LINE: error: ...", sorted by line, each note right after the
// finding it explains, then one summary line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

enum class severity { error, warning, note };

class diagnostics {
 public:
  // A finding on `line` (0: the file as a whole). Returns its number, for
  // notes.
  std::size_t add(int line, severity level, std::string text);
  // A note on `line` printed right after finding `about`.
  void note(std::size_t about, int line, std::string text);

  int errors() const { return errors_; }
  int warnings() const { return warnings_; }
  // Whether some finding's text contains `words`.
  bool mentions(const std::string &words) const;

  // Every finding and its notes, by line, on `out`.
  void print(FILE *out, const std::string &file) const;

 private:
  struct finding {
    int line;
    severity level;
    std::string text;
    std::vector<std::pair<int, std::string>> notes;
  };
  std::vector<finding> findings_;
  int errors_ = 0;
  int warnings_ = 0;
};

// "1 error", "2 warnings": a count and its noun.
std::string counted(long long n, const char *singular, const char *plural);
