// bandview --json: one JSON object per line for each drawn tick, with the
// figures of every record (the schema is in bandview(8)).
#pragma once

#include <string_view>

#include "options.h"

// The line of the last poll, newline included; it stays valid until the
// next call. `unix_time` is the time of the poll in seconds since the
// epoch; the options give the device and the direction.
std::string_view json_line(double unix_time, const monitor_options &o);
