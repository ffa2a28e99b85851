// bandimport: a bandshape configuration from a subscriber list in CSV.
// The configuration is built whole in memory and printed only when the
// list had no error, so that a pipeline into bandaudit CHECK and
// bandshape-apply never meets half a file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "command_line.h"
#include "export.h"

namespace {

constexpr const char *version = BANDSHAPE_VERSION;
constexpr int status_errors = 1;
constexpr int status_trouble = 2;

// Grows the text by the read, not through a stream's copy of it: a list of
// 60,000 circuits is held once.
bool read_stream(std::FILE *in, std::string &text) {
  constexpr std::size_t chunk = 1 << 16;
  for (;;) {
    // Into the room reserved for a file's size first, so that the last
    // read does not double it.
    const std::size_t had = text.size();
    const std::size_t room = std::max(chunk, text.capacity() - had);
    text.resize(had + room);
    const std::size_t got = std::fread(text.data() + had, 1, room, in);
    text.resize(had + got);
    if (got < room) return !std::ferror(in);
  }
}

bool read_file(const std::string &path, std::string &text) {
  if (path == "-") return read_stream(stdin, text);
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!in) return false;
  struct stat st {};
  if (fstat(fileno(in.get()), &st) == 0 && S_ISREG(st.st_mode)) {
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  return read_stream(in.get(), text);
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

int nothing_written(std::size_t errors) {
  std::fprintf(stderr, "bandimport: %zu error%s; nothing written\n", errors,
               errors == 1 ? "" : "s");
  return status_errors;
}

int run_export(const import_command &command) {
  std::string text;
  errno = 0;
  if (!read_file(command.csv_path, text) && !cannot_read(command.request.csv_name)) {
    return status_trouble;
  }
  const export_result result = export_devices(command.request.csv_name, text);
  std::fputs(result.messages.c_str(), stderr);
  if (!result.ok) return nothing_written(result.errors);
  std::fwrite(result.csv.data(), 1, result.csv.size(), stdout);
  return finish_output();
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
    case import_command::form::export_devices:
      return run_export(command);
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
      import_tree(command.request, csv, command.nodes_path.empty() ? nullptr : &nodes);
  std::fputs(result.messages.c_str(), stderr);
  if (!result.ok) return nothing_written(result.errors);
  write_config(result.tree, command.request.writer,
               [](std::string_view part) { std::fwrite(part.data(), 1, part.size(), stdout); });
  return finish_output();
}
