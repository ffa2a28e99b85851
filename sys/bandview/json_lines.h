// bandview --json: one JSON object per line for each drawn tick, with the
// figures of every record (the schema is in bandview(8)).
#pragma once

#include <string_view>

#include "options.h"
#include "records.h"

// The line of the last poll, newline included; it stays valid until the
// next call. `unix_time` is the time of the poll in seconds since the
// epoch; the options give the device and the direction.
std::string_view json_line(double unix_time, const monitor_options &o);

// One record's object of the line, as the line writes it, at `p`; returns
// its end. The web view's API serves the same objects. It takes at most
// json_record_room(r) bytes.
char *put_json_record(char *p, const monitor_record &r);
std::size_t json_record_room(const monitor_record &r);
