// bandimport: a bandshape configuration from a subscriber list in CSV.
// The configuration is built whole in memory and printed only when the
// list had no error, so that a pipeline into bandaudit CHECK and
// bandshape-apply never meets half a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "command_line.h"

namespace {

constexpr const char *version = BANDSHAPE_VERSION;
constexpr int status_errors = 1;
constexpr int status_trouble = 2;

bool read_file(const std::string &path, std::string &text) {
  if (path == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    text = s.str();
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

bool cannot_read(const std::string &path) {
  std::fprintf(stderr, "bandimport: cannot read %s: %s\n", path.c_str(),
               errno ? std::strerror(errno) : "read error");
  return false;
}

int finish_output() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "bandimport: cannot write the configuration: %s\n", std::strerror(errno));
  return status_trouble;
}

}  // namespace

int main(int argc, char **argv) {
  const import_command command = parse_command_line(argc, argv);
  switch (command.what) {
    case import_command::form::help:
      std::fputs(import_help, stdout);
      return finish_output();
    case import_command::form::version:
      std::printf("bandimport %s\n", version);
      return finish_output();
    case import_command::form::wrong:
      std::fprintf(stderr, "bandimport: %s\n%s\n", command.problem.c_str(), import_usage);
      return status_trouble;
    case import_command::form::import:
      break;
  }
  std::string csv, nodes;
  errno = 0;
  if (!read_file(command.csv_path, csv) && !cannot_read(command.request.csv_name)) {
    return status_trouble;
  }
  errno = 0;
  if (!command.nodes_path.empty() && !read_file(command.nodes_path, nodes) &&
      !cannot_read(command.nodes_path)) {
    return status_trouble;
  }
  const import_result result =
      run_import(command.request, csv, command.nodes_path.empty() ? nullptr : &nodes);
  std::fputs(result.messages.c_str(), stderr);
  if (!result.ok) {
    std::fprintf(stderr, "bandimport: %zu error%s; nothing written\n", result.errors,
                 result.errors == 1 ? "" : "s");
    return status_errors;
  }
  std::fwrite(result.config.data(), 1, result.config.size(), stdout);
  return finish_output();
}
