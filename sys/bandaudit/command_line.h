// The checker's command-line forms.
#pragma once

#include <span>
#include <string>

#include "check.h"

struct audit_request {
  enum class form { usage, summary, lookup, check, help, version };
  form what = form::usage;
  const char *cfg_file = nullptr;
  // The address arguments of a lookup, in command-line order.
  std::span<char *const> addresses;
  // --json before the other arguments: the report as one JSON document.
  bool json = false;
  // CHECK's options; `problem` says what is wrong with them, if anything.
  check_options check;
  std::string problem;
};

// --help or --version anywhere asks for that (the first of them wins), so
// that neither is ever taken as a path. Otherwise one argument is a
// configuration path (even when it reads FINDIP); three or more whose first
// is FINDIP in any case are addresses and a path, the path last; CHECK in
// any case, options and a path, the path last, checks the file; anything
// else asks for the usage text.
audit_request parse_command_line(int argc, char *const *argv);

// The options and path after CHECK: argv[2] up to argv[argc - 1].
audit_request parse_check_command_line(int argc, char *const *argv);
