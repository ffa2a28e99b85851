// bandgen's side of the class-id contract (class_ids.h): a configuration
// that needs more ids than there are gets no output at all.
#pragma once

#include <cstdint>
#include <string>

#include "class_ids.h"

// A tree past last_minor would be half built by tc before it fails, so such
// a configuration gets no script at all; this is the one line that says why.
std::string minor_overflow_message(std::uint64_t needed);
