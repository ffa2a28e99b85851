#include "screen_line.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int rate_width = 15;
constexpr int packets_width = 7;
constexpr int configured_width = 9;

// `digits` right-aligned in `width` columns, as printf pads a number.
char *put_right(char *out, int width, const char *digits, int len) {
  if (len < width) {
    std::memset(out, ' ', width - len);
    out += width - len;
  }
  std::memcpy(out, digits, len);
  return out + len;
}

template <typename Integer>
char *put_integer(char *out, int width, Integer value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return put_right(out, width, digits, static_cast<int>(end - digits));
}

// The whole part in decimal. The wider of the two only ever holds whole
// floats: every float from 2^24 up is a whole number, and all are below
// 2^128.
char *put_whole(char *out, std::uint64_t whole) { return std::to_chars(out, out + 20, whole).ptr; }

char *put_whole(char *out, unsigned __int128 whole) {
  constexpr std::uint64_t nineteen_digits = 10'000'000'000'000'000'000u;
  if (whole <= UINT64_MAX) {
    return put_whole(out, static_cast<std::uint64_t>(whole));
  }
  out = put_whole(out, whole / nineteen_digits);
  char low[20];
  const auto end =
      std::to_chars(low, low + sizeof low, static_cast<std::uint64_t>(whole % nineteen_digits)).ptr;
  const auto len = end - low;
  std::memset(out, '0', 19 - len);
  std::memcpy(out + 19 - len, low, len);
  return out + 19;
}

// "%15.2f" of the float promoted to double, with the point of the C locale
// (the monitor never sets another). nullptr where printf is left to write it:
// signs, infinities and NaNs, which no rate the monitor computes has.
//
// A float carries 24 significant bits and 100 is 25 times a power of two,
// so the rate in hundredths has at most 29 and is exact in double: rounding
// it once to a whole number, in the current rounding mode, is what printf
// does to the exact decimal expansion. Past 2^64 hundredths the float is a
// whole number already and its cents are 0.
char *put_rate(char *out, float rate) {
  if (std::signbit(rate) || !std::isfinite(rate)) {
    return nullptr;
  }
  char digits[48];
  char *end;
  unsigned cents = 0;
  const double hundredths = static_cast<double>(rate) * 100;
  if (hundredths < 0x1p64) {
    const auto n = static_cast<std::uint64_t>(std::nearbyint(hundredths));
    end = put_whole(digits, n / 100);
    cents = static_cast<unsigned>(n % 100);
  } else {
    end = put_whole(digits, static_cast<unsigned __int128>(rate));
  }
  *end++ = '.';
  *end++ = static_cast<char>('0' + cents / 10);
  *end++ = static_cast<char>('0' + cents % 10);
  return put_right(out, rate_width, digits, static_cast<int>(end - digits));
}

// The long way, for what the short way leaves to printf. Names have no
// length limit, so the line is measured first.
__attribute__((format(printf, 2, 3))) void append_printf(std::string &screen, const char *format,
                                                         ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n <= 0) {
    return;
  }
  if (n < static_cast<int>(sizeof line)) {
    screen.append(line, n);
    return;
  }
  const std::size_t at = screen.size();
  screen.resize(at + n + 1);
  va_start(args, format);
  std::vsnprintf(screen.data() + at, n + 1, format, args);
  va_end(args);
  screen.resize(at + n);
}

}  // namespace

void append_line(std::string &screen, const line_format &format, const char *name, float rate,
                 unsigned packets, int bandwidth, int limit) {
  // Each figure at its widest, with the blank before it and the newline.
  char figures[1 + 42 + 1 + 10 + 1 + 11 + 1 + 11 + 1];
  char *out = put_rate(figures + 1, rate);
  if (!out) {
    append_printf(screen, format.printf_form(), name, rate, packets, bandwidth, limit);
    return;
  }
  figures[0] = ' ';
  // Up to the first NUL, as %s reads it.
  const std::string_view shown(name);
  screen.append(format.indent());
  screen.append(shown);
  if (shown.size() < format.name_width()) {
    screen.append(format.name_width() - shown.size(), ' ');
  }
  *out++ = ' ';
  out = put_integer(out, packets_width, packets);
  *out++ = ' ';
  out = put_integer(out, configured_width, bandwidth);
  *out++ = ' ';
  out = put_integer(out, configured_width, limit);
  *out++ = '\n';
  screen.append(figures, out - figures);
}
