#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "display.h"
#include "exposition.h"
#include "json_lines.h"
#include "textfile.h"

namespace {

double unix_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void write_failed(const char *what) {
  tell_write_error(stderr, what, errno);
  std::exit(1);
}

// The drawing tick under way and its exposition, once written: 60,000
// classes make tens of megabytes of it, too much to write twice a second.
struct drawing_tick {
  unsigned long number = 0;
  double unix_time = 0;
  unsigned long exposition_of = 0;
  std::vector<std::string_view> pieces;
} this_tick;

}  // namespace

tick_exposition exposition_of_tick(const monitor_options &o) {
  if (this_tick.exposition_of != this_tick.number) {
    write_exposition(this_tick.pieces, this_tick.unix_time, o);
    this_tick.exposition_of = this_tick.number;
  }
  return {this_tick.unix_time, this_tick.pieces};
}

bool draw_output(const monitor_options &o) {
  if (!o.machine_output()) {
    return puts_qs(o);
  }
  const double now = unix_now();
  ++this_tick.number;
  this_tick.unix_time = now;
  if (o.json) {
    const std::string_view text = json_line(now, o);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
      write_failed("standard output");
    }
  }
  if (!o.prometheus_file.empty()) {
    static textfile_writer textfile(stderr);
    // The one-shot file is all there is to write; a running monitor
    // tries again on the next tick.
    if (!textfile.write(o.prometheus_file, exposition_of_tick(o).pieces) && o.one) {
      std::exit(1);
    }
  }
  return true;
}
