// bandaudit: checks a configuration. With a path alone it prints the rate
// summary; with FINDIP, addresses and a path it names the clients whose
// entries contain each address; with CHECK it lists the mistakes that would
// cost traffic (exit status 0, 1 or 2 as check.h says).
//
// Exit status: 0 after a clean run and for the usage text, --help and
// --version; 1 when the configuration has an error or its path cannot be
// opened (the message and the report of what was read are printed all the
// same, except that nothing is reported when standard input is a terminal);
// 2 when the output cannot be written or the reader meets a fatal condition.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "command_line.h"
#include "help.h"
#include "json_report.h"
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
  if (request.what == audit_request::form::help) {
    print_help();
    return finish_output();
  }
  if (request.what == audit_request::form::version) {
    print_version();
    return finish_output();
  }
  if (request.what == audit_request::form::usage) {
    // An empty argument vector is legal for execve; name the program then.
    usage(argc > 0 && argv[0] ? argv[0] : "bandaudit");
    return finish_output();
  }

  if (request.what == audit_request::form::check) {
    if (!request.problem.empty()) {
      std::fprintf(stderr,
                   "%s: CHECK: %s (usage: %s CHECK [--rate N] [--limit N] [--strict] "
                   "<cfg_file>)\n",
                   program_invocation_short_name, request.problem.c_str(),
                   program_invocation_short_name);
      return 2;
    }
    const int status = check_cfg(request.check);
    const int written = finish_output();
    return written ? written : status;
  }

  const int broken =
      request.json ? read_cfg_for_json(request.cfg_file) : read_cfg(request.cfg_file);
  if (broken == read_nothing) return 1;
  if (request.json) {
    if (request.what == audit_request::form::summary) {
      summary_json();
    } else {
      lookup_json(request.addresses);
    }
  } else if (request.what == audit_request::form::summary) {
    summary_check_cfg();
  } else {
    const lookup_index index;
    for (const char *ip : request.addresses) {
      ip_check_cfg(index, ip);
    }
  }

  const int written = finish_output();
  return written ? written : broken ? 1 : 0;
}
