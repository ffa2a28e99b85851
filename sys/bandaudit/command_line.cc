/*
 * Picks the form of a command line by the number of arguments and the first of them. A leading
 * --json is taken off and the rest parsed by the same function; --help and --version are then
 * looked for everywhere before an argument can count as a path or address.
 */
#include "command_line.h"

#include <strings.h>

#include <cstring>

audit_request parse_command_line(int argc, char *const *argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--json") == 0) {
    // argv + 1 puts "--json" where the program name was, so the indexes below hold unchanged.
    audit_request r = parse_command_line(argc - 1, argv + 1);
    r.json = r.what != audit_request::form::usage;
    // CHECK's findings are compiler-form lines for editors and people; a
    // --json there would be dropped without a word.
    if (r.what == audit_request::form::check && r.problem.empty()) {
      r.problem = "--json is for the summary and FINDIP, not CHECK";
    }
    return r;
  }
  audit_request r;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      r.what = audit_request::form::help;
      return r;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      r.what = audit_request::form::version;
      return r;
    }
  }
  if (argc == 2) {
    r.what = audit_request::form::summary;
    r.cfg_file = argv[1];
  } else if (argc >= 4 && strcasecmp(argv[1], "FINDIP") == 0) {
    r.what = audit_request::form::lookup;
    r.cfg_file = argv[argc - 1];
    r.addresses = std::span<char *const>(argv + 2, argv + argc - 1);
  } else if (argc >= 3 && strcasecmp(argv[1], "CHECK") == 0) {
    return parse_check_command_line(argc, argv);
  }
  return r;
}
