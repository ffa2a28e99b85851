// The device name goes into a shell script (and a tc batch file) as it
// stands, so only names that are valid Linux interface names and that the
// shell takes literally are written.
#pragma once

#include <string>
#include <string_view>

// 1 to 15 bytes of letters, digits, ".", "_", "-", "+" and "@", not
// beginning with "-", and not "." or "..".
bool safe_device_name(std::string_view name);

// `text` for a one-line message: control bytes, bytes above 0x7e, '"' and
// '\' as \xNN. Used for every argument a message shows.
std::string printable_text(std::string_view text);

// The one line (with its newline) that refuses `name`, the name shown with
// unprintable bytes escaped so that the message stays on one line.
std::string unsafe_device_message(std::string_view name);
