// The device name goes into a shell script (and a tc batch file) as it
// stands, so only names that are valid Linux interface names and that the
// shell takes literally are written.
#pragma once

#include <string>
#include <string_view>

// 1 to 15 bytes of letters, digits, ".", "_", "-", "+" and "@", and not "."
// or "..".
bool safe_device_name(std::string_view name);

// The one line (with its newline) that refuses `name`, the name shown with
// unprintable bytes escaped so that the message stays on one line.
std::string unsafe_device_message(std::string_view name);
