#include "loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "collect.h"
#include "display.h"
#include "options.h"

namespace {

// Drawing ticks in one-shot mode until the screen: the twelfth tick, when
// the whole rate history holds measured values.
constexpr int one_shot_calls = 4;

class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(const descriptor &) = delete;
  descriptor &operator=(const descriptor &) = delete;
  ~descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Standard input is read and thrown away so that typing does not pile up
// for the shell; at its end, or when it is closed, the loop stops watching
// it and goes on waiting for the timer and the signals.
void discard_input(pollfd &in) {
  char buf[4096];
  const ssize_t got = read(in.fd, buf, sizeof buf);
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
    in.fd = -1;
  }
}

}  // namespace

tick_result ticker::tick() {
  if (poll(interface_name.c_str()) != 0) {
    return tick_result::failed;
  }
  first = 1;
  const bool drew_last = show == 0 && bandview();
  show = (show + 1) % 3;
  return drew_last ? tick_result::finished : tick_result::go_on;
}

bool ticker::bandview() {
  if (!one) {
    draw();
    return false;
  }
  if (++calls != one_shot_calls) {
    return false;
  }
  draw();
  return true;
}

sigset_t termination_signals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  sigaddset(&mask, SIGTERM);
  return mask;
}

void block_termination_signals() {
  const sigset_t mask = termination_signals();
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  // An ignored signal is thrown away before it can wait for the signal
  // descriptor; a shell starts background jobs with SIGINT ignored.
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
    signal(sig, SIG_DFL);
  }
}

void cleanup() {
  clear_classes_index();
  free_classes_list();
}

int run_monitor() {
  // Asked before any descriptor is made: a closed standard input would
  // hand its number 0 to the timer or the signal descriptor.
  const bool input_open = fcntl(STDIN_FILENO, F_GETFD) != -1;

  const sigset_t mask = termination_signals();
  descriptor signals(signalfd(-1, &mask, SFD_CLOEXEC));
  descriptor timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  if (signals.get() < 0 || timer.get() < 0) {
    std::perror("bandview: cannot set up the tick");
    return 1;
  }
  const timespec period = {0, tick_period_us * 1000};
  const itimerspec every_tick = {period, period};
  if (timerfd_settime(timer.get(), 0, &every_tick, nullptr) < 0) {
    std::perror("bandview: cannot set up the tick");
    return 1;
  }

  pollfd fds[] = {
      {signals.get(), POLLIN, 0},
      {timer.get(), POLLIN, 0},
      {input_open ? STDIN_FILENO : -1, POLLIN, 0},
  };
  ticker t{qclass_list, puts_qs};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("bandview: poll");
      return 1;
    }
    if (fds[0].revents) {
      signalfd_siginfo info;
      if (read(signals.get(), &info, sizeof info) == sizeof info) {
        cleanup();
        return 0;
      }
    }
    if (fds[1].revents) {
      // Periods missed while a tick ran long are not made up: however many
      // expirations the count says, this is one tick.
      std::uint64_t expirations;
      if (read(timer.get(), &expirations, sizeof expirations) == sizeof expirations) {
        switch (t.tick()) {
          case tick_result::go_on:
            break;
          case tick_result::finished:
            cleanup();
            return 0;
          case tick_result::failed:
            return 1;
        }
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      discard_input(fds[2]);
    }
  }
}
