// A plain-text picture of the class lists, for tests and the probe: every
// field the reader sets, texts in brackets with tabs and other unprintable
// bytes escaped, so that trailing blanks and tabs show.
#pragma once

#include <string>

std::string dump_lists();
