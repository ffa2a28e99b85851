#include "display.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "collect.h"
#include "screen_line.h"

namespace {

constexpr const char *clear_screen = "\33[H\33[J";
constexpr line_format class_format = "%-30s %15.2f %7u %9d %9d\n";
constexpr line_format client_format = "  %-28s %15.2f %7u %9d %9d\n";
constexpr const char *default_name = " _DEFAULT_";
constexpr const char *control_name = " _CONTROL_";
// A client line stays this many screens after its rate fell to the
// threshold, counting the screen on which it was last above.
constexpr int hold_down = 5;

}  // namespace

float shown_rate(const _bandview &qs, bool kbytes) {
  double sum = 0;
  for (float b : qs.bps) {
    sum += b;
  }
  return static_cast<float>(sum / (kbytes ? 9216 : 1152));
}

unsigned shown_packets(const _bandview &qs) {
  // Each partial sum is truncated as it is formed; 64 bits leave room for
  // three 32-bit samples, and a mean past 32 bits shows as the largest.
  std::uint64_t sum = 0;
  for (float p : qs.pps) {
    sum = static_cast<std::uint64_t>(static_cast<float>(sum) + p);
  }
  return static_cast<unsigned>(std::min<std::uint64_t>(sum / 3, UINT32_MAX));
}

char string_match(const char *str, const monitor_options &o) {
  for (const std::string &m : o.match) {
    if (std::strstr(str, m.c_str())) {
      return 1;
    }
  }
  return 0;
}

void print_cs(std::string &screen, const q_class *q, const monitor_options &o) {
  if (o.filter_on() && !string_match(q->name.c_str(), o)) {
    return;
  }
  append_line(screen, class_format, q->name.c_str(), shown_rate(q->qs, o.kbytes),
              shown_packets(q->qs), q->bandwidth, q->limit);
}

void print_cl(std::string &screen, q_client *c, const monitor_options &o) {
  if (o.filter_on() && !string_match(c->name.c_str(), o)) {
    return;
  }
  if (o.only_classes) {
    return;
  }
  const float rate = shown_rate(c->qs, o.kbytes);
  if (rate > static_cast<float>(o.threshold) || o.show_all) {
    c->ttl = hold_down;
  } else if (c->ttl == 0 || --c->ttl == 0) {
    return;
  }
  append_line(screen, client_format, c->name.c_str(), rate, shown_packets(c->qs), c->bandwidth,
              c->limit);
}

void print_default_class(std::string &screen, const monitor_options &o) {
  append_line(screen, class_format, default_name, shown_rate(default_class.qs, o.kbytes),
              shown_packets(default_class.qs), default_bandwidth, default_bandwidth);
  // Its rates are the root's share, which the file does not say: 0 and 0.
  if (control_class.seen)
    append_line(screen, class_format, control_name, shown_rate(control_class.qs, o.kbytes),
                shown_packets(control_class.qs), 0, 0);
}

void puts_qs(std::string &screen, const monitor_options &o) {
  screen.assign(clear_screen);
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    print_cs(screen, q, o);
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      print_cl(screen, c, o);
    }
  }
  if (o.show_default) {
    print_default_class(screen, o);
  }
}

bool puts_qs(const monitor_options &o) {
  // Kept across screens so that its storage is allocated once.
  static std::string screen;
  puts_qs(screen, o);
  std::fwrite(screen.data(), 1, screen.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

void do_it_in_kbytes() {
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    q->bandwidth /= 8;
    q->limit /= 8;
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      c->bandwidth /= 8;
      c->limit /= 8;
    }
  }
}
