/*
 * Checks append_line against snprintf itself: the expected line is produced while the test runs,
 * from the same format string the line_format was built from, so no expected output is written by
 * hand. Three tests feed one shared check(): chosen rates, chosen counts and names, and a random
 * mix. The fixture counts the differences within a test, and the random test stops on that count.
 */
#include "screen_line.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The constructor is consteval, so a form it refuses stops the build here. Widths 30 and 2 + 28
// put the rate in the same column on both lines.
constexpr line_format class_line = "%-30s %15.2f %7u %9d %9d\n";
constexpr line_format client_line = "  %-28s %15.2f %7u %9d %9d\n";

struct figures {
  float rate;
  unsigned packets;
  int bandwidth;
  int limit;
};

std::string by_printf(const char *form, const std::string &name, const figures &f) {
  // This call only measures. The second one writes n characters and puts its NUL on the string's
  // own terminator, hence the size n + 1.
  const int n =
      std::snprintf(nullptr, 0, form, name.c_str(), f.rate, f.packets, f.bandwidth, f.limit);
  std::string line(n, '\0');
  std::snprintf(line.data(), n + 1, form, name.c_str(), f.rate, f.packets, f.bandwidth, f.limit);
  return line;
}

// Compares the writer with printf for every line format, appending to a
// screen that already holds text; reports the first few differences.
class screen_line : public ::testing::Test {
 protected:
  void check(const std::string &name, const figures &f) {
    for (const line_format *form : {&class_line, &client_line}) {
      const std::string before = "an earlier line\n";
      std::string screen = before;
      append_line(screen, *form, name.c_str(), f.rate, f.packets, f.bandwidth, f.limit);
      const std::string want = by_printf(form->printf_form(), name, f);
      // The count rises only on a difference, and goes on past ten after the reports stop.
      if (screen != before + want && ++failures_ <= 10) {
        char rate[64];
        // %a shows the float exactly; two decimals would hide which neighbour of a half failed.
        std::snprintf(rate, sizeof rate, "%a", f.rate);
        ADD_FAILURE() << "rate " << rate << ", packets " << f.packets << ", bandwidth "
                      << f.bandwidth << ", limit " << f.limit << "\n  got  "
                      << screen.substr(before.size()) << "  want " << want;
      }
    }
  }
  int failures_ = 0;
};

float from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST_F(screen_line, EdgeRatesAsPrintfWritesThem) {
  std::vector<float> rates = {
      0.0f,          -0.0f,         0.001f,        0.004f,        0.005f,   0.0051f,
      0.015f,        0.025f,        0.125f,        0.375f,        0.625f,   0.875f,
      1.005f,        2.675f,        9.995f,        10.0f,         70.3125f, 8.79f,
      15.63f,        99.995f,       99.999f,       999999.99f,    1e7f,     16777215.0f,
      16777216.0f,   16777217.0f,   4.5035996e13f, 4.5035999e13f, 1e15f,    9.2233720e16f,
      1.8446743e17f, 1.8446744e17f, 1.8446745e17f, 1e18f,         1e30f,    FLT_MAX,
      FLT_MIN,       FLT_TRUE_MIN,  FLT_EPSILON,   -1.0f,         -0.004f,  -0.005f,
      -FLT_MAX,      INFINITY,      -INFINITY,     NAN,           -NAN};
  // Every float of the form k/8 is a tie or exact at two decimals.
  for (int k = 0; k < 4096; k++) {
    // Odd k gives the ties, which printf rounds to the even digit: 0.125 becomes 0.12 and 0.375
    // becomes 0.38.
    rates.push_back(static_cast<float>(k) / 8);
  }
  // Neighbours of decimal halves, which round either way by one ulp.
  for (int cents = 0; cents < 20000; cents++) {
    // From 0.005 up to 199.995. Most such halves have no exact float, so the stored value lies a
    // little above or below.
    const float half = static_cast<float>(cents * 10 + 5) / 1000;
    rates.push_back(half);
    rates.push_back(std::nextafter(half, 0.0f));
    rates.push_back(std::nextafter(half, INFINITY));
  }
  // Around the edges of the 64-bit hundredths and of exact integers.
  for (const float edge : {0x1p64f / 100, 0x1p52f / 100, 0x1p24f, 0x1p23f}) {
    float f = edge;
    for (int i = 0; i < 64; i++) {
      // Steps 64 floats down first, so that the 128 collected next lie on both sides of the edge.
      f = std::nextafter(f, 0.0f);
    }
    for (int i = 0; i < 128; i++, f = std::nextafter(f, INFINITY)) {
      rates.push_back(f);
    }
  }
  for (const float rate : rates) {
    check("c", {rate, 0, 0, 0});
  }
}

TEST_F(screen_line, EdgeCountsAndNamesAsPrintfWritesThem) {
  const unsigned packets[] = {0, 1, 9, 999999, 1000000, 9999999, 10000000, 4294967295u};
  const int configured[] = {0, 1, -1, 99999999, 100000000, -99999999, -100000000, INT_MAX, INT_MIN};
  for (const unsigned p : packets) {
    for (const int b : configured) {
      for (const int l : configured) {
        // A printf width is a minimum: 10000000 overflows %7u and -100000000 overflows %9d, and
        // the line grows.
        check("office", {70.31f, p, b, l});
      }
    }
  }
  for (std::size_t length : {0, 1, 27, 28, 29, 30, 31, 40, 300}) {
    // Lengths on both sides of the name widths 28 and 30; a longer name is not cut.
    check(std::string(length, 'n'), {1.5f, 30, 256, 512});
  }
  // %s stops at the first NUL.
  check(std::string("ab\0cd", 5), {0, 0, 0, 0});
}

TEST_F(screen_line, RandomLinesAsPrintfWritesThem) {
  std::mt19937_64 random(20240605);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> shown(0.0f, 1e6f);
  std::uniform_int_distribution<int> name_length(0, 40);
  std::uniform_int_distribution<int> any_int(INT_MIN, INT_MAX);
  for (int i = 0; i < 400000; i++) {
    // Half of them any bit pattern, half in the range a screen shows.
    const float rate = (i % 2) ? from_bits(bits(random)) : shown(random);
    // Counts of every width: a random number of random low bits.
    const unsigned packets = bits(random) >> (bits(random) % 32);
    // Shifting a negative int right keeps its sign, so short negative numbers turn up too.
    const int bandwidth = any_int(random) >> (bits(random) % 32);
    const int limit = any_int(random) >> (bits(random) % 32);
    check(std::string(name_length(random), 'x'), {rate, packets, bandwidth, limit});
    if (failures_ > 10) {
      break;
    }
  }
}

}  // namespace
