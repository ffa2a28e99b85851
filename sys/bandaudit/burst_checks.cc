// Bursts: the sizes tc refuses, the buffers it wraps, and the clients
// whose burst carries their class past its ceiling.
#include <climits>
#include <vector>

#include "burst.h"
#include "burst_limits.h"
#include "check_support.h"
#include "config_checks.h"
#include "upload_plan.h"

namespace {

// A burst as the file gives it and as bandgen writes it.
struct written_burst {
  int burst;      // the statement's value
  int limit;      // the ceiling the 30 % of `burst 0` is taken of
  int effective;  // kilobytes, as in "burst Nk"
  std::string said() const {
    return burst != 0 ? format("burst %d KB", burst)
                      : format("burst 0 (30 %% of its limit %d: %d KB)", limit, effective);
  }
};

written_burst burst_of(int burst, int limit) {
  return {burst, limit, effective_burst(burst, limit)};
}

bool refused(const written_burst &b) { return b.effective >= first_refused_burst_kb; }

// Returns the finding's number, for the note of the root and default classes.
std::size_t refusal(const char *what, const std::string &name, const written_burst &b, int line,
                    diagnostics &out) {
  constexpr const char *why = "a burst of %lld KB (4 GiB) or more does not fit in its 32 bits";
  if (b.burst != 0) {
    return out.add(line, severity::error,
                   format("%s %s: tc refuses \"burst %dk\": ", what, name.c_str(), b.burst) +
                       format(why, first_refused_burst_kb));
  }
  return out.add(
      line, severity::error,
      format("%s %s: burst 0 with limit %d gives \"burst %dk\" (30 %% of the limit), "
             "which tc refuses: ",
             what, name.c_str(), b.limit, b.effective) +
          format(why, first_refused_burst_kb) +
          format(", and burst 0 reaches it from limit %d up", first_refused_zero_burst_limit()));
}

// Whether the buffer of burst `b` at `rate_of` wraps, said as an error.
// `who` says whose burst it is ("class lan", "the default class (given the
// largest class burst, of class lan)"); `rate_word` where its rate comes
// from ("bandwidth", "--rate").
bool wrap(const std::string &who, const written_burst &b, const char *rate_word, long long rate,
          int line, diagnostics &out) {
  const buffer_fate f = htb_buffer_fate(rate / 8, b.effective);
  if (!f.wrapped) {
    return false;
  }
  out.add(line, severity::error,
          format("%s: %s lasts %.2f s at its rate %lldkbps (%s %lld), longer than the %.2f s "
                 "the kernel's 32-bit buffer of ticks holds: tc wraps the buffer without a word, "
                 "and the kernel gets a burst of %llu bytes",
                 who.c_str(), b.said().c_str(), f.seconds, rate / 8, rate_word, rate,
                 longest_buffer_seconds(), static_cast<unsigned long long>(f.kernel_bytes)));
  return true;
}

// A client whose burst outlasts a second at its limit, waiting for what its
// class's clients send without borrowing.
struct long_burst {
  const q_client *client;
  written_burst burst;
  int line;
};

}  // namespace

void check_bursts(const source_lines &lines, const check_limits &limits, diagnostics &out) {
  const auto largest = static_cast<int>(get_max_burst());
  const q_class *largest_of = nullptr;
  int largest_line = 0;
  std::size_t largest_refusal = 0;
  bool largest_refused = false;

  // While the long bursts last, the class's clients send without borrowing,
  // out of the class's reach, at their limits those that burst and at their
  // bandwidths the others: the class's ceiling holds only when that fits.
  const q_class *current = nullptr;
  long long unasked = 0;
  std::vector<long_burst> waiting;
  auto close_class = [&] {
    if (current && unasked > current->limit) {
      for (const long_burst &w : waiting) {
        out.add(w.line, severity::warning,
                format("client %s: %s lasts %.2f s at its limit %d (%d x 8 x 1024 bits / %d x "
                       "1000 bit/s): for that long it sends without borrowing, and class %s "
                       "passes its limit %d: its clients then send %lld without borrowing (the "
                       "limits of those whose burst lasts over a second, the bandwidths of the "
                       "others)",
                       w.client->name.c_str(), w.burst.said().c_str(),
                       burst_seconds(w.burst.effective, w.client->limit), w.client->limit,
                       w.burst.effective, w.client->limit, current->name.c_str(), current->limit,
                       unasked));
      }
    }
    waiting.clear();
    unasked = 0;
  };
  walk(
      lines,
      [&](const class_view &q) {
        close_class();
        current = q.closed() ? &q.q : nullptr;
        const written_burst b = burst_of(q.q.burst, q.q.limit);
        if (!largest_of && b.effective == largest) {
          largest_of = &q.q;
          largest_line = q.at && q.at->burst ? q.at->burst : q.line();
        }
        if (!q.closed()) {
          return;
        }
        const int line = q.at->burst ? q.at->burst : q.line();
        if (refused(b)) {
          const std::size_t id = refusal("class", q.q.name, b, line, out);
          if (largest_of == &q.q) {
            largest_refusal = id;
            largest_refused = true;
          }
          return;
        }
        wrap("class " + q.q.name, b, "bandwidth", q.q.bandwidth, line, out);
      },
      [&](const client_view &c) {
        if (!c.closed()) {
          return;
        }
        const int line = c.line_of(&client_lines::burst);
        const written_burst b = burst_of(c.c.burst, c.c.limit);
        bool as_written = false;
        if (refused(b)) {
          refusal("client", c.c.name, b, line, out);
        } else {
          as_written = !wrap("client " + c.c.name, b, "bandwidth", c.c.bandwidth, line, out);
        }
        if (as_written && burst_lasts_over_a_second(b.effective, c.c.limit)) {
          waiting.push_back({&c.c, b, line});
          unasked += c.c.limit;
        } else {
          unasked += c.c.bandwidth;
        }
        // The police rule holds the client to its ceiling (upload N M).
        const int upload = upload_ceiling(c.c);
        if (upload_limited(c.c) && effective_burst(0, upload) >= first_refused_burst_kb) {
          out.add(c.line_of(&client_lines::upload), severity::error,
                  format("client %s: upload %d is policed with \"burst %dk\" (30 %% of it), "
                         "which tc refuses: an upload of %d or more is",
                         c.c.name.c_str(), upload, effective_burst(0, upload),
                         first_refused_zero_burst_limit()));
        }
      });
  close_class();

  if (!largest_of) {
    return;
  }
  if (largest_refused) {
    out.note(largest_refusal, largest_line,
             "the root class and the default class take the largest class burst, this one: tc "
             "refuses them too, and with the root class every class below it");
    return;
  }
  const written_burst b = burst_of(largest_of->burst, largest_of->limit);
  const std::string given =
      format(" (given the largest class burst, of class %s)", largest_of->name.c_str());
  wrap("the default class" + given, b, "default bandwidth", default_bandwidth,
       lines.default_at ? lines.default_at : largest_line, out);
  if (limits.rate && *limits.rate <= INT_MAX) {
    wrap("the root class" + given, b, "--rate", *limits.rate, largest_line, out);
  }
}
