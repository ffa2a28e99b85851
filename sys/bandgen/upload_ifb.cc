/*
 * Builds the IFB device's name from the real device's, and the refusal to print when it does not
 * fit; upload_device_message does not test the length itself.
 */
#include "upload_ifb.h"

#include <cstdio>

#include "device.h"
#include "format.h"

namespace {

constexpr std::string_view upload_device_prefix = "ifb-";
// IFNAMSIZ less the terminating NUL.
constexpr std::size_t longest_device_name = 15;

constexpr const char *too_long_format =
    "bandgen: --upload-ifb needs the device \"%s%s\" beside \"%s\", which is longer than 15 "
    "bytes: use a device name of at most 11 bytes\n";

}  // namespace

std::optional<std::string> upload_device_name(std::string_view dev) {
  // The prefix takes 4 of the 15 bytes: "enp3s0f1np1" (11) just fits, one byte more is refused.
  if (upload_device_prefix.size() + dev.size() > longest_device_name) return std::nullopt;
  std::string name(upload_device_prefix);
  name += dev;
  return name;
}

std::string upload_device_message(std::string_view dev) {
  const std::string shown = printable_text(dev);
  const std::string prefix(upload_device_prefix);
  return format(too_long_format, prefix.c_str(), shown.c_str(), shown.c_str());
}
