// The writer of a screen line, "<indent>%-<W>s %15.2f %7u %9d %9d\n" in
// printf's terms, without printf: at tens of thousands of lines a screen,
// parsing the format and converting the rate in multiple precision took
// most of a tick. The bytes are printf's, rounding included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class line_format {
 public:
  // Accepts only the shape above, so that a changed format fails to
  // compile rather than being written differently from what it says.
  consteval line_format(const char *printf_form) : printf_form_(printf_form) {
    const std::string_view form(printf_form);
    const std::size_t percent = form.find('%');
    constexpr std::string_view figures = "s %15.2f %7u %9d %9d\n";
    if (percent == std::string_view::npos || form.substr(percent, 2) != "%-") {
      throw "a screen line starts with a left-aligned name";
    }
    indent_ = form.substr(0, percent);
    std::size_t at = percent + 2;
    if (at >= form.size() || form[at] < '1' || form[at] > '9') {
      throw "a screen line gives its name a width";
    }
    for (; at < form.size() && form[at] >= '0' && form[at] <= '9'; at++) {
      name_width_ = name_width_ * 10 + (form[at] - '0');
    }
    if (form.substr(at) != figures) {
      throw "a screen line carries rate, packets, bandwidth and limit";
    }
  }

  constexpr const char *printf_form() const { return printf_form_; }
  constexpr std::string_view indent() const { return indent_; }
  constexpr std::size_t name_width() const { return name_width_; }

 private:
  const char *printf_form_;
  std::string_view indent_;
  std::size_t name_width_ = 0;
};

// Appends one line to `screen`, byte for byte what
// snprintf(format.printf_form(), name, rate, packets, bandwidth, limit)
// writes.
void append_line(std::string &screen, const line_format &format, const char *name, float rate,
                 unsigned packets, int bandwidth, int limit);
