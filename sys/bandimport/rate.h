// Rates from decimal text, exactly: "2.5" Mbps is 2500 kbit/s, read digit
// by digit and never through a binary fraction (0.1 has none), so that the
// same text always gives the same number.
#pragma once

#include <string>
#include <string_view>

// 1 Mbps = 1000 kbit/s: the digits move three places.
inline constexpr int mbps_places = 3;
inline constexpr int kbit_places = 0;

enum class rate_verdict { ok, not_a_number, too_large };

struct rate_reading {
  rate_verdict verdict = rate_verdict::not_a_number;
  int kbit = 0;
};

// Reads digits with at most one decimal point (blanks around them allowed,
// no sign, exponent or thousands separator) as a number of units that are
// 10^places kbit/s each, in kbit/s. What is left below one kbit/s is
// rounded to the nearest, a half up: "0.0015" Mbps is 2 kbit/s, "0.0014"
// is 1. Above 2147483647 kbit/s (the largest rate the configuration holds)
// is too_large.
rate_reading read_rate(std::string_view text, int places);

// The inverse for a device list: kbit/s as Mbps, exactly and without
// trailing zeros, so that read_rate gives the number back: 2500 is "2.5",
// 700 "0.7", 2 "0.002", 100000 "100".
std::string mbps_text(int kbit);
