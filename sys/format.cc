/*
 * Formats in two passes, one to measure and one to write into a string of that size.
 */
#include "format.h"

#include <cstdarg>
#include <cstdio>

std::string format(const char *pattern, ...) {
  va_list args;
  va_start(args, pattern);
  const int size = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string out(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // The measuring pass used up args.
  va_start(args, pattern);
  std::vsnprintf(out.data(), out.size() + 1, pattern, args);
  va_end(args);
  return out;
}
