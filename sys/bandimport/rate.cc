/*
 * Converts decimal text to whole kbit/s and back with integers alone. Digits gather in 64 bits and
 * are checked against INT_MAX after each step, so nothing overflows.
 */
#include "rate.h"

#include <climits>
#include <cstdint>

#include "cell_text.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

rate_reading read_rate(std::string_view text, int places) {
  text = trimmed(text);
  std::int64_t kbit = 0;
  bool any_digit = false, point = false, large = false;
  int fraction_digits = 0;
  bool round_up = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(c)) return {};
    any_digit = true;
    if (point && fraction_digits >= places) {
      // The first digit below a kbit/s decides the rounding; later ones
      // cannot move a half up or down.
      if (fraction_digits == places) round_up = c >= '5';
      ++fraction_digits;
      continue;
    }
    if (point) ++fraction_digits;
    // Once too large, the value stops growing but the scan goes on, so a later letter still makes
    // the text not a number.
    if (!large) {
      kbit = kbit * 10 + (c - '0');
      if (kbit > INT_MAX) large = true;
    }
  }
  if (!any_digit) return {};
  if (large) return {rate_verdict::too_large, 0};
  // Supplies the places not written: "2.5" arrives as 25 with one fraction digit and becomes 250,
  // then 2500.
  for (int i = point ? fraction_digits : 0; i < places; ++i) {
    kbit *= 10;
    if (kbit > INT_MAX) return {rate_verdict::too_large, 0};
  }
  if (round_up && ++kbit > INT_MAX) return {rate_verdict::too_large, 0};
  return {rate_verdict::ok, static_cast<int>(kbit)};
}

std::string mbps_text(int kbit) {
  std::string out = std::to_string(kbit / 1000);
  int rest = kbit % 1000;
  if (rest == 0) return out;
  // Adding 1000 keeps leading zeros: 2 gives "1002", then "002".
  std::string fraction = std::to_string(1000 + rest).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return out + "." + fraction;
}
