// The IFB device of upload shaping (upload_plan.h) as bandgen names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The IFB device of `dev`: "ifb-" and the device's name, or nothing when
// that is longer than an interface name may be (15 bytes).
std::optional<std::string> upload_device_name(std::string_view dev);

// The one line (with its newline) that refuses --upload-ifb for `dev`.
std::string upload_device_message(std::string_view dev);
