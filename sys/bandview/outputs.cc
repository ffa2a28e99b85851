/*
 * Writes what one drawing tick produces: the screen through puts_qs, or the JSON line and the
 * Prometheus textfile, either or both. The two machine-readable outputs share one timestamp, so
 * they describe the same moment.
 */
#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "display.h"
#include "exposition.h"
#include "json_lines.h"
#include "options.h"

int json_output = 0;
std::string prometheus_file;
int prometheus_all = 0;

namespace {

double unix_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads errno, so no other call may come between the failed write and this one.
[[noreturn]] void write_failed(const char *what) {
  std::fprintf(stderr, "bandview: cannot write %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

}  // namespace

bool machine_output() { return json_output || !prometheus_file.empty(); }

bool draw_output() {
  if (!machine_output()) {
    return puts_qs();
  }
  const double now = unix_now();
  if (json_output) {
    const std::string_view text = json_line(now, interface_name);
    // The flush hands each line over in its own tick, even to a pipe, and reveals errors that
    // buffering would hide.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      write_failed("standard output");
    }
  }
  if (!prometheus_file.empty()) {
    // Static, so that its storage can be reused from tick to tick.
    static std::vector<std::string_view> pieces;
    write_exposition(pieces, now, interface_name, prometheus_all != 0);
    if (!replace_file(prometheus_file, pieces)) {
      write_failed(prometheus_file.c_str());
    }
  }
  return true;
}
