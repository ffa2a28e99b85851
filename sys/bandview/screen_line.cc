#include "screen_line.h"

#include <charconv>
#include <cmath>
#include <cstdint>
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

// "%15.2f" of the float promoted to double, with the point of the C locale
// (the monitor never sets another).
//
// to_chars with a precision writes what printf writes (compared for every
// one of the 2^32 floats), but its exact conversion costs about eight
// times the short way below, which a screen of 60,000 lines feels in its
// tick; it takes what the short way does not cover: signs, infinities,
// NaNs and floats past 2^64 hundredths, none of which a rate the monitor
// computes reaches.
//
// The short way: a float carries 24 significant bits and 100 is 25 times a
// power of two, so the rate in hundredths has at most 29 and is exact in
// double; rounding it once to a whole number, in the current rounding
// mode, is what printf does to the exact decimal expansion.
char *put_rate(char *out, float rate) {
  char digits[48];
  char *end;
  const double hundredths = static_cast<double>(rate) * 100;
  if (std::signbit(rate) || !(hundredths < 0x1p64)) {
    end = std::to_chars(digits, digits + sizeof digits, static_cast<double>(rate),
                        std::chars_format::fixed, 2)
              .ptr;
  } else {
    const auto n = static_cast<std::uint64_t>(std::nearbyint(hundredths));
    end = std::to_chars(digits, digits + 20, n / 100).ptr;
    const auto cents = static_cast<unsigned>(n % 100);
    *end++ = '.';
    *end++ = static_cast<char>('0' + cents / 10);
    *end++ = static_cast<char>('0' + cents % 10);
  }
  return put_right(out, rate_width, digits, static_cast<int>(end - digits));
}

}  // namespace

void append_line(std::string &screen, const line_format &format, const char *name, float rate,
                 unsigned packets, int bandwidth, int limit) {
  // Each figure at its widest, with the blank before it and the newline.
  char figures[1 + 42 + 1 + 10 + 1 + 11 + 1 + 11 + 1];
  figures[0] = ' ';
  char *out = put_rate(figures + 1, rate);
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
