// bandaudit: checks a configuration. With a path alone it prints the rate
// summary; with FINDIP, addresses and a path it names the clients whose
// entries contain each address.
//
// Exit status: 0 after a clean run and for the usage text; 1 when the
// configuration has an error (its message and the report of what was read
// before it are printed all the same); 2 when the report cannot be written
// or the reader meets a fatal condition.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "lists.h"
#include "lookup.h"
#include "reader.h"
#include "summary.h"
#include "usage.h"

namespace {

// A report that never reached its reader must not end with success.
int finish_output() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
    return 0;
  }
  std::fprintf(stderr, "%s: cannot write the report: %s\n", program_invocation_short_name,
               std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  init_classes_list();
  const audit_request request = parse_command_line(argc, argv);
  if (request.what == audit_request::form::usage) {
    // An empty argument vector is legal for execve; name the program then.
    usage(argc > 0 && argv[0] ? argv[0] : "bandaudit");
    return finish_output();
  }

  const int broken = read_cfg(request.cfg_file);
  if (request.what == audit_request::form::summary) {
    summary_check_cfg();
  } else {
    for (const char *ip : request.addresses) {
      ip_check_cfg(ip);
    }
  }

  const int written = finish_output();
  return written ? written : broken ? 1 : 0;
}
