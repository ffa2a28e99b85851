// The checker's command-line forms.
#pragma once

#include <span>

struct audit_request {
  enum class form { usage, summary, lookup };
  form what = form::usage;
  const char *cfg_file = nullptr;
  // The address arguments of a lookup, in command-line order.
  std::span<char *const> addresses;
};

// One argument is a configuration path (even when it reads FINDIP); three
// or more whose first is FINDIP in any case are addresses and a path, the
// path last; anything else asks for the usage text.
audit_request parse_command_line(int argc, char *const *argv);
