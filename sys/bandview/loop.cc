#include "loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "collect.h"
#include "configuration.h"
#include "direction.h"
#include "outputs.h"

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
// for the shell; false at its end, or when it is closed: the loop stops
// watching it then and goes on waiting for the timer and the signals.
bool discard_input(int fd) {
  char buf[4096];
  const ssize_t got = read(fd, buf, sizeof buf);
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

constexpr const char *write_error_format = "bandview: cannot write the screen: %s\n";

volatile std::sig_atomic_t status_at_end = 0;

extern "C" void end_at_once(int) { _exit(status_at_end); }

}  // namespace

tick_result ticker::tick() {
  if (before_poll) {
    before_poll(options);
  }
  const std::string polled = polled_interface(options);
  if (poll(polled.c_str()) != 0) {
    return tick_result::failed;
  }
  if (after_poll) {
    after_poll(options);
  }
  first = 1;
  if (listener) {
    listener->polled(options);
  }
  const bool drawing = show == 0;
  show = (show + 1) % 3;
  return drawing ? bandview() : tick_result::go_on;
}

tick_result ticker::bandview() {
  if (options.one && ++calls != one_shot_calls) {
    return tick_result::go_on;
  }
  if (!draw(options)) {
    std::fprintf(stderr, write_error_format, std::strerror(errno));
    return tick_result::failed;
  }
  if (listener) {
    listener->drawn(options);
  }
  return options.one ? tick_result::finished : tick_result::go_on;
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
  struct sigaction end {};
  end.sa_handler = end_at_once;
  end.sa_mask = mask;
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
    sigaction(sig, &end, nullptr);
  }
}

signals_end_at_once::signals_end_at_once() {
  const sigset_t mask = termination_signals();
  sigprocmask(SIG_UNBLOCK, &mask, nullptr);
}

signals_end_at_once::~signals_end_at_once() {
  const sigset_t mask = termination_signals();
  sigprocmask(SIG_BLOCK, &mask, nullptr);
}

void hold_closed_output() {
  if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) {
    return;
  }
  // Opened read-only, it takes the lowest free number, 1 (or 0 first when
  // standard input is closed too, which the loop then finds at its end).
  int fd;
  do {
    fd = open("/dev/null", O_RDONLY);
  } while (fd >= 0 && fd < STDOUT_FILENO);
}

void set_status_at_end(int status) { status_at_end = status; }

void cleanup() {
  clear_classes_index();
  free_classes_list();
}

int run_monitor(const monitor_options &o, tick_listener *listener) {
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

  int input = input_open ? STDIN_FILENO : -1;
  pollfd fds[] = {
      {signals.get(), POLLIN, 0},
      {timer.get(), POLLIN, 0},
      {input, POLLIN, 0},
  };
  ticker t{o, qclass_list, draw_output, listener};
  if (o.follow) {
    t.before_poll = follow_configuration;
  }
  t.after_poll = tell_misfits;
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
        return status_at_end;
      }
    }
    if (fds[1].revents) {
      // Periods missed while a tick ran long are not made up: however many
      // expirations the count says, this is one tick.
      std::uint64_t expirations;
      if (read(timer.get(), &expirations, sizeof expirations) == sizeof expirations) {
        fds[2].fd = input;
        tick_result result;
        {
          const signals_end_at_once interruptible;
          result = t.tick();
        }
        switch (result) {
          case tick_result::go_on:
            break;
          case tick_result::finished:
            cleanup();
            return status_at_end;
          case tick_result::failed:
            return 1;
        }
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      if (!discard_input(input)) {
        input = -1;
      }
      // One read a tick is plenty for typing, and an endless input
      // (/dev/zero) costs nothing: poll() passes over a negative
      // descriptor until the next tick puts it back.
      fds[2].fd = -1;
    }
  }
}
