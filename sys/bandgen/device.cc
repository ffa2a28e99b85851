/*
 * Decides whether a device name can stand unquoted in a shell script, and builds the one-line
 * refusal for one that can't. The length and the special names are checked before the single
 * bytes, and a refused name is escaped before it is formatted into the message.
 */
#include "device.h"

#include <cstdio>

#include "format.h"
#include "text_escape.h"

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
  append_escaped(shown, text, [](unsigned char c) {
    // The backslash is escaped too, so a typed \x0a can't be mistaken for an escaped newline.
    return c < 0x20 || c >= 0x7f || c == '"' || c == '\\' ? shown_byte::hex : shown_byte::itself;
  });
  return shown;
}

std::string unsafe_device_message(std::string_view name) {
  // The escaped copy also gives %s the terminating NUL that a string_view need not have.
  const std::string shown = printable_text(name);
  return format(unsafe_device_format, shown.c_str());
}
