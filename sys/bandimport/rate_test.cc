/*
 * Checks rate reading against a table of texts and rate writing against a few known values, then
 * joins the two: what mbps_text writes, read_rate must read as the same number. The table covers
 * accepted forms, rounding, the upper limit and refused text.
 */
#include "rate.h"

#include <gtest/gtest.h>

namespace {

TEST(Rate, ReadsDecimalTextExactly) {
  struct rate_case {
    const char *text;
    int places;
    rate_verdict verdict;
    int kbit;
  };
  // Around the limit, 2147483.6474 rounds down and still fits, while 2147483.6475 passes it by the
  // rounding alone. With kbit_places no fraction is kept, so in "1500.5" the first digit after the
  // point already decides the rounding.
  const rate_case cases[] = {
      {"100", mbps_places, rate_verdict::ok, 100000},
      {"2.5", mbps_places, rate_verdict::ok, 2500},
      // 0.1 and 0.7 have no binary fraction: through a double, 0.7 x 1000
      // truncates to 699.
      {"0.7", mbps_places, rate_verdict::ok, 700},
      {"4.35", mbps_places, rate_verdict::ok, 4350},
      {" 12.125 ", mbps_places, rate_verdict::ok, 12125},
      {".5", mbps_places, rate_verdict::ok, 500},
      {"5.", mbps_places, rate_verdict::ok, 5000},
      {"007.000000", mbps_places, rate_verdict::ok, 7000},
      // Below a kbit/s: to the nearest, a half up; later digits cannot
      // turn a half.
      {"0.0015", mbps_places, rate_verdict::ok, 2},
      {"0.0014999", mbps_places, rate_verdict::ok, 1},
      {"0.0004", mbps_places, rate_verdict::ok, 0},
      {"1.9999", mbps_places, rate_verdict::ok, 2000},
      {"2147483.647", mbps_places, rate_verdict::ok, 2147483647},
      {"2147483.6474", mbps_places, rate_verdict::ok, 2147483647},
      {"2147483.6475", mbps_places, rate_verdict::too_large, 0},
      {"2147483.648", mbps_places, rate_verdict::too_large, 0},
      {"99999999999999999999", mbps_places, rate_verdict::too_large, 0},
      {"1500", kbit_places, rate_verdict::ok, 1500},
      {"1500.5", kbit_places, rate_verdict::ok, 1501},
      {"", mbps_places, rate_verdict::not_a_number, 0},
      {".", mbps_places, rate_verdict::not_a_number, 0},
      {"-1", mbps_places, rate_verdict::not_a_number, 0},
      {"+1", mbps_places, rate_verdict::not_a_number, 0},
      {"1e3", mbps_places, rate_verdict::not_a_number, 0},
      {"2,5", mbps_places, rate_verdict::not_a_number, 0},
      {"1.2.3", mbps_places, rate_verdict::not_a_number, 0},
      {"10 Mbps", mbps_places, rate_verdict::not_a_number, 0},
      {"1 000", mbps_places, rate_verdict::not_a_number, 0},
  };
  for (const rate_case &c : cases) {
    const rate_reading r = read_rate(c.text, c.places);
    EXPECT_EQ(r.verdict, c.verdict) << '"' << c.text << '"';
    // Checked for refused texts too: kbit has to be 0 whenever the verdict is not ok.
    EXPECT_EQ(r.kbit, c.kbit) << '"' << c.text << '"';
  }
}

TEST(Rate, WritesMbpsThatReadBackToTheSameKbit) {
  EXPECT_EQ(mbps_text(2500), "2.5");
  EXPECT_EQ(mbps_text(700), "0.7");
  EXPECT_EQ(mbps_text(2), "0.002");
  EXPECT_EQ(mbps_text(100000), "100");
  EXPECT_EQ(mbps_text(0), "0");
  EXPECT_EQ(mbps_text(2147483647), "2147483.647");
  // 30000 values take each remainder below 1000 thirty times, so every fraction with leading or
  // trailing zeros is tried.
  for (int kbit = 0; kbit < 30000; ++kbit) {
    const rate_reading r = read_rate(mbps_text(kbit), mbps_places);
    // ASSERT ends the test at the first mismatch; otherwise one fault could print thousands of
    // lines.
    ASSERT_EQ(r.verdict, rate_verdict::ok) << kbit;
    ASSERT_EQ(r.kbit, kbit) << mbps_text(kbit);
  }
}

}  // namespace
