// The monitor's command line, read into one value that main hands to the
// loop, the screen and the machine-readable writers; nothing else holds an
// option. Also the texts printed before the monitor starts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// At most this many --match strings are kept over all --match options.
inline constexpr std::size_t max_match_strings = 32;

struct monitor_options {
  std::string config_file = "/etc/qos.cfg";
  std::string interface;
  // --match, split; the name filter is off while it is empty or its
  // first string is "NONE".
  std::vector<std::string> match;
  bool kbytes = false;        // -k: the screen in kbytes
  bool one = false;           // -1: one screen, then end
  bool only_classes = false;  // -c
  bool show_default = true;   // -D turns it off
  bool show_all = false;      // -a: idle clients too
  int threshold = 0;          // -t
  // --json: JSON lines on standard output instead of the screen.
  bool json = false;
  // --prometheus FILE: not empty, the textfile to rewrite.
  std::string prometheus_file;
  // --prometheus-all: every family in the textfile, also those PromQL
  // derives from the counters and HTB's token gauges.
  bool prometheus_all = false;
  // --upload: the classes of the interface's IFB device.
  bool upload = false;
  // --ids FILE: the class ids the shaping was numbered by (bandgen --ids).
  std::string id_file;
  // --follow: the configuration and the ids read again whenever either
  // file is replaced (bandshape-apply records a new apply).
  bool follow = false;
  // --listen ADDR:PORT: not empty, where the web view and /metrics are
  // served (see web/listen_address.h for the forms).
  std::string listen;
  // --listen-auth FILE: not empty, a file of one "user:password" line that
  // every request must present (HTTP basic authentication).
  std::string listen_auth;

  bool filter_on() const { return !match.empty() && match.front() != "NONE"; }
  // True when a machine-readable output replaces the screen.
  bool machine_output() const { return json || !prometheus_file.empty() || !listen.empty(); }
};

// Reads the options and runs the two start-up tests. Returns only when the
// monitor may start; help and version end the process with status 0, the
// start-up errors and options the parser refused with status 1.
monitor_options parse_args(int argc, char **argv);

int print_help();
int print_version();
// 1 when the path exists (any kind of file, readable or not).
char config_file_ok(const char *file);
// Adds the non-empty pieces of one --match argument, split at "," and ";",
// while fewer than max_match_strings are kept.
void split_match_strings(std::vector<std::string> &match, std::string_view arg);
