// make bench's stopwatch: runs a command several times and prints, for each
// run, the wall time in seconds, the peak resident memory in KiB, the exit
// status, and the user and system CPU seconds of the command and every
// process it waited for:
//   bench_measure [-o LOG] RUNS PROGRAM [ARGS...]
// The command's output goes to LOG, or is thrown away. A child's peak
// memory counts the pages of the process that forked it, so the figures are
// only the program's own when the parent is this small.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

}  // namespace

int main(int argc, char **argv) {
  const char *log = "/dev/null";
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-o") == 0) {
    log = argv[2];
    first = 3;
  }
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [-o LOG] RUNS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[first]);
  char **command = argv + first + 1;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 2;
    }
    if (pid == 0) {
      const int out = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      execvp(command[0], command);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
      std::perror("wait4");
      return 2;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %ld %d %.6f %.6f\n", wall.count(), usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                seconds(usage.ru_utime), seconds(usage.ru_stime));
  }
  return 0;
}
