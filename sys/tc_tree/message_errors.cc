/*
 * Words the errors of the parsers. The handle overload builds its place with handle_text and calls
 * the other one, which appends `where` outside the fixed buffer, so snprintf cannot cut it.
 */
#include "message_errors.h"

#include <cstdio>

#include "messages.h"

std::string malformed(const char *part, int type, const std::string &where) {
  char text[64];
  std::snprintf(text, sizeof text, "malformed %s attribute %d in ", part, type);
  return text + where;
}

std::string malformed(const char *part, int type, const char *what, tc_handle h) {
  return malformed(part, type, std::string(what) + " " + handle_text(h));
}

std::string short_message(const char *what, unsigned int len) {
  char text[64];
  std::snprintf(text, sizeof text, "short %s message of %u bytes", what, len);
  return text;
}
