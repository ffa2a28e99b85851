/*
 * Writes two fixed texts to standard output, the usage screen and a one-line version; neither call
 * depends on the other or on any state.
 */
#include "help.h"

#include <cstdio>

namespace {

// BANDSHAPE_VERSION has to come from the build as a quoted string literal, since a bare number
// would not initialise this pointer.
constexpr const char *version = BANDSHAPE_VERSION;

// Adjacent literals join into one string, so a line added here needs its own \n.
constexpr const char *help_text =
    "Usage: bandaudit [--json] <cfg_file>\n"
    "   or: bandaudit [--json] FINDIP <address>... <cfg_file>\n"
    "   or: bandaudit CHECK [--rate N] [--limit N] [--strict] <cfg_file>\n"
    "Check a traffic shaping configuration (see bandshape.conf(5)). With the\n"
    "file alone, print every class's guaranteed rate (CIR) and ceiling (MIR)\n"
    "beside the sums of its clients' rates (CIR2, MIR2), and the totals. After\n"
    "FINDIP (in any case), print for each IPv4 or IPv6 address the clients whose\n"
    "source or destination entries contain it. After CHECK (in any case), report\n"
    "the mistakes tc would refuse or take silently, one line each.\n"
    "\n"
    "  --json      the summary or the lookup as one JSON document\n"
    "  --rate N    CHECK: the root class rate in kbit/s, as given to bandgen\n"
    "  --limit N   CHECK: the root class ceiling in kbit/s\n"
    "  --strict    CHECK: warnings fail too\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 after a clean run and for the usage text; 1 when the\n"
    "configuration has an error or its path cannot be opened; 2 when the\n"
    "configuration cannot be read at all or the report cannot be written.\n"
    "CHECK: 0 when clean, 1 on errors (or warnings with --strict), 2 when the\n"
    "file cannot be read or its command line is wrong.\n";

}  // namespace

// fputs does no formatting: a percent sign in the help would print as it stands, and no newline is
// added after the last one.
void print_help() { std::fputs(help_text, stdout); }

void print_version() { std::printf("bandaudit %s\n", version); }
