// bandimport's command line, parsed into one request.
#pragma once

#include <string>

#include "import.h"

struct import_command {
  enum class form { import, export_devices, help, version, wrong } what = form::import;
  import_request request;
  std::string csv_path;    // "-" for standard input; with --export the configuration
  std::string nodes_path;  // empty: none
  std::string problem;     // for form::wrong
};

import_command parse_command_line(int argc, char **argv);

// The help text (one place), and the usage line that a wrong command line
// gets.
extern const char *const import_help;
extern const char *const import_usage;
