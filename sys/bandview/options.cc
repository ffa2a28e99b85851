/*
 * Turns the command line into one monitor_options value or ends the process. parse_args lets
 * getopt_long walk the arguments and stores what each one says, and the start-up tests run only
 * after that walk, on the final values. Help and version leave from inside the walk, so they
 * succeed even when no interface was given. A refused option is only noted during the walk and
 * ends the process after the start-up tests. The exits go through end_after_text, so text still
 * buffered for standard output is flushed and checked before the status is settled.
 */
#include "options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char *version = "0.3.0";
// A colon marks a letter that takes an argument; the letters without one can be bundled, as in
// -k1caD.
constexpr const char *short_options = "i:f:m:t:hDcVk1a";
// The long-only options return numbers from 256 up, beyond any character, so their cases in
// parse_args cannot collide with a short option's letter.
constexpr int opt_json = 256;
constexpr int opt_prometheus = 257;
constexpr int opt_upload = 258;
constexpr int opt_prometheus_all = 259;
constexpr int opt_ids = 260;
constexpr int opt_follow = 261;
constexpr int opt_listen = 262;
constexpr int opt_listen_auth = 263;
// The last field is what getopt_long returns, so an entry with a letter there shares the case of
// its short option: --one and -1 both arrive as '1'. The all-zero entry ends the table and must
// stay last.
const struct option long_options[] = {
    {"interface", required_argument, nullptr, 'i'},
    {"file", required_argument, nullptr, 'f'},
    {"all", no_argument, nullptr, 'a'},
    {"threshold", required_argument, nullptr, 't'},
    {"match", required_argument, nullptr, 'm'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"kbytes", no_argument, nullptr, 'k'},
    {"one", no_argument, nullptr, '1'},
    {"nodefault", no_argument, nullptr, 'D'},
    {"classes", no_argument, nullptr, 'c'},
    // Long only: the short option string stays as it is.
    {"json", no_argument, nullptr, opt_json},
    {"prometheus", required_argument, nullptr, opt_prometheus},
    {"upload", no_argument, nullptr, opt_upload},
    {"prometheus-all", no_argument, nullptr, opt_prometheus_all},
    {"ids", required_argument, nullptr, opt_ids},
    {"follow", no_argument, nullptr, opt_follow},
    {"listen", required_argument, nullptr, opt_listen},
    {"listen-auth", required_argument, nullptr, opt_listen_auth},
    {nullptr, 0, nullptr, 0},
};

// Texts that end the program still end it with status 1 when they could
// not be written.
[[noreturn]] void end_after_text(int status) {
  // Standard output may be buffered, so a full disk can show up only at this flush; ferror also
  // catches a write that failed before it.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "bandview: cannot write standard output: %s\n", std::strerror(errno));
    std::exit(1);
  }
  std::exit(status);
}

[[noreturn]] void start_up_error(const char *message) {
  std::puts(message);
  print_help();
  end_after_text(1);
}

// Read as atoi reads (blanks, a sign, digits up to the first other
// character, 0 without digits), but a number beyond int is clamped rather
// than left undefined.
int threshold_value(const char *arg) {
  // strtoll itself stops at the limits of long long, and the clamp then narrows to int:
  // 99999999999 fits long long and becomes 2147483647.
  const long long v = std::strtoll(arg, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

int print_help() {
  std::puts("Usage: bandview <args> [options]\n");
  std::puts("\tArguments :");
  std::puts("\t\t--interface,\t-i <interface>");
  std::puts("\t\t--file,\t\t-f <config file>");
  std::puts("\n\tOptions :");
  std::puts("\t\t--match,\t-m strings list delimited by \",\" or \";\"");
  std::puts("\t\t--kbytes,\t-k show all values in kbytes (default kbit)");
  std::puts("\t\t--one,\t\t-1 show only once");
  std::puts("\t\t--classes,\t-c show only classes");
  std::puts("\t\t--nodefault,\t-D do not show default class (default on)");
  std::puts("\t\t--all,\t\t-a show all clients of a class (default off)");
  std::puts(
      "\t\t--threshold,\t-t <integer> do not show clients that have less traffic than this number");
  std::puts("\t\t--help,\t\t-h this help");
  std::puts("\t\t--version,\t-V print version and exit");
  return 1;
}

int print_version() {
  std::printf("version: %s\n", version);
  return 1;
}

char config_file_ok(const char *file) {
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  struct stat st;
  return stat(file, &st) == 0 ? 1 : 0;
}

void split_match_strings(std::vector<std::string> &match, std::string_view arg) {
  constexpr std::string_view delimiters = ",;";
  std::size_t pos = 0;
  // The limit is on the whole vector, not on this argument: with 31 strings already kept, "a,b"
  // adds only "a".
  while (match.size() < max_match_strings) {
    // Skipping a run of delimiters at once is what keeps empty pieces out. In ",,web;;mail;" the
    // pieces start at 2 and 7, and the search from 11 finds nothing and ends the loop.
    pos = arg.find_first_not_of(delimiters, pos);
    if (pos == std::string_view::npos) {
      break;
    }
    std::size_t end = arg.find_first_of(delimiters, pos);
    if (end == std::string_view::npos) {
      end = arg.size();
    }
    match.emplace_back(arg.substr(pos, end - pos));
    // Left on the delimiter, or at the end of the argument, where the next search finds nothing.
    pos = end;
  }
}

monitor_options parse_args(int argc, char **argv) {
  monitor_options o;
  bool h_interface = false;
  bool usage_error = false;
  // 0 rather than 1 so that getopt_long starts afresh on every call.
  optind = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (opt) {
      case 'i':
        o.interface = optarg;
        h_interface = true;
        break;
      case 'f':
        o.config_file = optarg;
        break;
      case 'm':
        split_match_strings(o.match, optarg);
        // Unlike the other options with an argument, a repeated --match adds to what is kept
        // instead of replacing it.
        break;
      case 't':
        o.threshold = threshold_value(optarg);
        break;
      case 'k':
        o.kbytes = true;
        break;
      case '1':
        o.one = true;
        break;
      case 'c':
        o.only_classes = true;
        break;
      case 'a':
        o.show_all = true;
        break;
      case 'D':
        o.show_default = false;
        break;
      case opt_json:
        o.json = true;
        break;
      case opt_prometheus:
        o.prometheus_file = optarg;
        break;
      case opt_upload:
        o.upload = true;
        break;
      case opt_prometheus_all:
        o.prometheus_all = true;
        break;
      case opt_ids:
        o.id_file = optarg;
        break;
      case opt_follow:
        o.follow = true;
        break;
      case opt_listen:
        o.listen = optarg;
        break;
      case opt_listen_auth:
        o.listen_auth = optarg;
        break;
      case 'h':
        print_help();
        // Does not return, so help cannot fall through into the version case.
        end_after_text(0);
      case 'V':
        print_version();
        end_after_text(0);
      default:
        // getopt_long has said what was wrong; the start-up tests still
        // say theirs.
        usage_error = true;
        break;
    }
  }
  // Tested after the walk because -i may stand anywhere on the line. The interface comes before
  // the file, so when both are missing only the interface is reported.
  if (!h_interface) {
    start_up_error("\nError: interface missing.\n");
  }
  if (!config_file_ok(o.config_file.c_str())) {
    start_up_error("\nError: config file missing.\n");
  }
  // Reached only when both start-up tests passed, so a refused option ends the process even on an
  // otherwise complete command line.
  if (usage_error) {
    end_after_text(1);
  }
  return o;
}
