#include "help.h"

#include <cstdio>

namespace {

constexpr const char *version = BANDSHAPE_VERSION;

constexpr const char *help_text =
    "Usage: bandaudit <cfg_file>\n"
    "   or: bandaudit FINDIP <address>... <cfg_file>\n"
    "Check a traffic shaping configuration (see bandshape.conf(5)). With the\n"
    "file alone, print every class's guaranteed rate (CIR) and ceiling (MIR)\n"
    "beside the sums of its clients' rates (CIR2, MIR2), and the totals. After\n"
    "FINDIP (in any case), print for each IPv4 address the clients whose source\n"
    "or destination entries contain it.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 after a clean run and for the usage text; 1 when the\n"
    "configuration has an error or its path cannot be opened; 2 when the\n"
    "configuration cannot be read at all or the report cannot be written.\n";

}  // namespace

void print_help() { std::fputs(help_text, stdout); }

void print_version() { std::printf("bandaudit %s\n", version); }
