#include "command_line.h"

#include <strings.h>

audit_request parse_command_line(int argc, char *const *argv) {
  audit_request r;
  if (argc == 2) {
    r.what = audit_request::form::summary;
    r.cfg_file = argv[1];
  } else if (argc >= 4 && strcasecmp(argv[1], "FINDIP") == 0) {
    r.what = audit_request::form::lookup;
    r.cfg_file = argv[argc - 1];
    r.addresses = std::span<char *const>(argv + 2, argv + argc - 1);
  }
  return r;
}
