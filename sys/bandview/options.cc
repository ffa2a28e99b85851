/*
 * Fills the option globals from the command line and ends the process when the monitor must not
 * start. parse_args stores each option as getopt_long hands it over and runs the two start-up
 * tests after the loop, so they see the last -i and -f given. Help, version and error paths leave
 * through end_after_text, which turns a failed write into status 1. The globals outlive a call, so
 * a second command line starts clean only after reset_options.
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

#include "direction.h"
#include "outputs.h"

// parse_args and reset_options repeat this path, so a new default has to be changed in all three
// places.
std::string cfg_file = "/etc/qos.cfg";
std::string interface_name;
// Only slot 0 gets the placeholder, the other slots start empty. match_strings_nr does not count
// it, so the first stored string overwrites it.
std::array<std::string, max_match_strings> match_str = {"NONE"};
int match_strings_nr = 0;
int kbytes = 0;
int one = 0;
int only_classes = 0;
int show_default = 1;
int show_all = 0;
int threshold = 0;

namespace {

constexpr const char *version = "0.3.0";
constexpr const char *short_options = "i:f:m:t:hDcVk1a";
// The long-only options are numbered from 256 up, beyond any character code, so none can be
// mistaken for a short option in the switch of parse_args.
constexpr int opt_json = 256;
constexpr int opt_prometheus = 257;
constexpr int opt_upload = 258;
constexpr int opt_prometheus_all = 259;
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
    {nullptr, 0, nullptr, 0},
};

// Texts that end the program still end it with status 1 when they could
// not be written.
[[noreturn]] void end_after_text(int status) {
  // Flushing here brings a write error to light while the exit status can still be chosen. ferror
  // also catches an error from an earlier write, after which the flush alone might succeed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "bandview: cannot write standard output: %s\n", std::strerror(errno));
    std::exit(1);
  }
  std::exit(status);
}

// The message and the help both go to standard output, so the check in end_after_text covers them.
[[noreturn]] void start_up_error(const char *message) {
  std::puts(message);
  print_help();
  end_after_text(1);
}

// Read as atoi reads (blanks, a sign, digits up to the first other
// character, 0 without digits), but a number beyond int is clamped rather
// than left undefined.
int threshold_value(const char *arg) {
  // strtoll itself stops at the limits of long long, so any number of digits is defined.
  // 99999999999 fits there and is then clamped to 2147483647.
  const long long v = std::strtoll(arg, nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

// The returned 1 is not the exit status: parse_args ignores it and ends with 0 after --help.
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
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  return stat(file, &st) == 0 ? 1 : 0;
}

// Appends at match_strings_nr, so repeated calls add up rather than replace each other. For
// ",,web;;mail;" the first round finds 2 to 5 and stores "web", the second finds 7 to 11 and
// stores "mail", and the third finds no further piece.
void split_match_strings(const char *str) {
  constexpr std::string_view delimiters = ",;";
  const std::string_view arg(str);
  std::size_t pos = 0;
  // Once all slots are taken the remaining pieces are dropped without a message, and the index
  // below stays within the array.
  while (match_strings_nr < max_match_strings) {
    pos = arg.find_first_not_of(delimiters, pos);
    if (pos == std::string_view::npos) {
      break;
    }
    std::size_t end = arg.find_first_of(delimiters, pos);
    if (end == std::string_view::npos) {
      end = arg.size();
    }
    match_str[match_strings_nr++] = arg.substr(pos, end - pos);
    // Points at the delimiter or the end of the argument; the next search skips it, and a search
    // from the end finds nothing.
    pos = end;
  }
}

int parse_args(int argc, char **argv) {
  // Remembers that the option was given, whatever its argument was.
  bool h_interface = false;
  bool usage_error = false;
  // Only the path and slot 0 are set back here. The flags, the threshold and match_strings_nr keep
  // what an earlier call left.
  cfg_file = "/etc/qos.cfg";
  match_str[0] = "NONE";
  // 0 rather than 1 so that getopt_long starts afresh on every call.
  optind = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (opt) {
      case 'i':
        interface_name = optarg;
        h_interface = true;
        break;
      case 'f':
        cfg_file = optarg;
        break;
      case 'm':
        split_match_strings(optarg);
        break;
      case 't':
        threshold = threshold_value(optarg);
        break;
      case 'k':
        kbytes = 1;
        break;
      case '1':
        one = 1;
        break;
      case 'c':
        only_classes = 1;
        break;
      case 'a':
        show_all = 1;
        break;
      case 'D':
        show_default = 0;
        break;
      case opt_json:
        json_output = 1;
        break;
      case opt_prometheus:
        prometheus_file = optarg;
        break;
      case opt_upload:
        upload_direction = 1;
        break;
      case opt_prometheus_all:
        prometheus_all = 1;
        break;
      case 'h':
        // Acts as soon as the option is met, so help needs no interface or config file.
        // end_after_text does not return, so control cannot run on into the next case.
        print_help();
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
  if (!h_interface) {
    start_up_error("\nError: interface missing.\n");
  }
  if (!config_file_ok(cfg_file.c_str())) {
    start_up_error("\nError: config file missing.\n");
  }
  // Comes after both tests, so a refused option does not hide a missing interface or config file.
  if (usage_error) {
    end_after_text(1);
  }
  return 0;
}

void reset_options() {
  cfg_file = "/etc/qos.cfg";
  interface_name.clear();
  // Assigns the whole array, which also empties the slots that earlier --match strings filled.
  match_str = {"NONE"};
  match_strings_nr = 0;
  kbytes = one = only_classes = show_all = threshold = 0;
  show_default = 1;
  json_output = 0;
  prometheus_file.clear();
  prometheus_all = 0;
  upload_direction = 0;
}
