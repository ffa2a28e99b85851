#include "device.h"

#include <cstdio>

#include "format.h"

namespace {

// IFNAMSIZ less the terminating NUL.
constexpr std::size_t longest_device_name = 15;

bool literal_in_shell(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == '@';
}

constexpr const char *unsafe_device_format =
    "bandgen: unusable device name \"%s\": use 1 to 15 letters, digits, '.', '_', '-', '+' or "
    "'@', not beginning with '-' (and not \".\" or \"..\")\n";

}  // namespace

bool safe_device_name(std::string_view name) {
  if (name.empty() || name.size() > longest_device_name) return false;
  if (name == "." || name == "..") return false;
  // tc would read it as an option; and it is what a missing argument makes
  // of "--batch".
  if (name.front() == '-') return false;
  for (char c : name)
    if (!literal_in_shell(c)) return false;
  return true;
}

std::string printable_text(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string unsafe_device_message(std::string_view name) {
  const std::string shown = printable_text(name);
  return format(unsafe_device_format, shown.c_str());
}
