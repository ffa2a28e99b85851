// bandview: polls the traffic classes of one device three times a second
// and redraws their rates once a second.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "collect.h"
#include "configuration.h"
#include "display.h"
#include "lists.h"
#include "loop.h"
#include "options.h"
#include "reader.h"
#include "view.h"

namespace {

// 0 when the reader will open the path rather than fall back to standard
// input, else why not. A FIFO always opens (and a trial open would release
// a writer waiting for the real one, to write into nothing).
int open_error(const char *path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
    return 0;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return errno;
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  block_termination_signals();
  hold_closed_output();
  const monitor_options options = parse_args(argc, argv);
  if (const int error = open_error(options.config_file.c_str())) {
    // The reader takes standard input instead (and says so), but that is
    // not the configuration asked for: the monitor ends with status 1, at
    // once where it would wait for a terminal.
    if (isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "bandview: cannot open %s: %s\n", options.config_file.c_str(),
                   std::strerror(error));
      return 1;
    }
    set_status_at_end(1);
  }
  init_classes_list();
  {
    // A FIFO may have no writer yet, or one that never writes.
    const signals_end_at_once interruptible;
    // A configuration error has been printed; the monitor goes on with what
    // was read before it.
    read_cfg(options.config_file.c_str());
  }
  if (!prepare_configuration(options)) {
    return 1;
  }
  keep_reported_classes(options.machine_output());
  std::unique_ptr<web_view> web;
  if (!options.listen.empty()) {
    std::string error;
    web = web_view::start(options, error);
    if (!web) {
      std::fprintf(stderr, "bandview: %s\n", error.c_str());
      return 1;
    }
  }
  return run_monitor(options, web ? &web->listener() : nullptr);
}
