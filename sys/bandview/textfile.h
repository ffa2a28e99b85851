// bandview --prometheus: the textfile that the node exporter's collector
// reads, replaced whole every second.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Replaces the file at `path` with the pieces, in order, as one step for
// its readers: written to a temporary file beside it, then renamed over
// it. The temporary name is this process's own, `path`.PID.tmp (the
// collector ignores names that do not end in ".prom"), and the temporary
// file is always made anew: nothing standing at that name is followed.
// A link at `path` is itself replaced, not the file it points to. False,
// with errno set, when it could not.
bool replace_file(const std::string &path, const std::vector<std::string_view> &pieces);

// The temporary name that replace_file uses for `path` in this process.
std::string temporary_name(const std::string &path);

// The line that tells of a write that failed: "bandview: cannot write
// WHAT: REASON".
void tell_write_error(std::FILE *to, const char *what, int error);

// The textfile of a running monitor. A write that fails (a full disk, a
// folder made read-only) is told once on `messages` and tried again on
// the next tick, so that a unit restarted on failure is not restarted
// every second; the first write that works after it is told too, so that
// the log shows for how long the file stood still.
class textfile_writer {
 public:
  explicit textfile_writer(std::FILE *messages) : messages_(messages) {}
  // False when the file could not be written.
  bool write(const std::string &path, const std::vector<std::string_view> &pieces);

 private:
  std::FILE *messages_;
  bool failing_ = false;
};
