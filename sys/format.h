// printf-style text of any length, for messages whose parts (names, paths)
// have no bound.
#pragma once

#include <string>

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
