/*
 * Parses decimal text by accumulating in a long long bounded at each digit, so input of any length
 * stays clear of overflow; c_atoi clamps where plain_decimal refuses.
 */
#include "number.h"

#include <climits>
#include <cstring>

namespace {

bool c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int c_atoi(const char *begin, const char *end) {
  const char *p = begin;
  while (p < end && c_space(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // One past INT_MAX is the magnitude of INT_MIN; anything longer saturates.
  constexpr long long cap = static_cast<long long>(INT_MAX) + 1;
  long long magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // Clamping at every digit, not after the loop, keeps the next step within 21474836489, which
    // long long holds.
    if (magnitude > cap) magnitude = cap;
  }
  if (negative) return static_cast<int>(-magnitude);
  return magnitude >= cap ? INT_MAX : static_cast<int>(magnitude);
}

int c_atoi(const char *text) { return c_atoi(text, text + std::strlen(text)); }

bool plain_decimal(const char *text) {
  if (*text == '\0') return false;
  long long value = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Leading zeros pass, so 007 is accepted, while 2147483648 stops here.
    if (value > INT_MAX) return false;
  }
  return true;
}
