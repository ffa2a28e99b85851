// The words of a reply the parsers refuse, in one place.
#pragma once

#include <string>

#include "records.h"

// "malformed <part> attribute <type> in <what> <handle>"
std::string malformed(const char *part, int type, const char *what, tc_handle h);
// "malformed <part> attribute <type> in <where>"
std::string malformed(const char *part, int type, const std::string &where);
// "short <what> message of <len> bytes"
std::string short_message(const char *what, unsigned int len);
