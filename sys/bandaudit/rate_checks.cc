// Rates: what tc refuses, what the kernel cannot keep, what is promised
// twice over.
#include "check_support.h"
#include "config_checks.h"

namespace {

// Rates are written in kbit/s and printed for tc divided by 8 (kbyte/s).
bool written_as_zero(int rate) { return rate / 8 == 0; }

// The two tests are independent: bandwidth 5 with limit 3 gives two errors. A non-negative limit
// that would itself divide to 0 needs no test of its own, since either the bandwidth is below 8
// too or the limit is below the bandwidth.
void own_rates(const char *what, const std::string &name, int bandwidth, int limit,
               int bandwidth_line, int limit_line, diagnostics &out) {
  // Integer division drops the remainder, so 7 is reported while 8 passes as 1 kbyte/s.
  if (written_as_zero(bandwidth)) {
    out.add(bandwidth_line, severity::error,
            format("%s %s: bandwidth %d becomes \"rate 0kbps\" in the script (kbit/s divided by "
                   "8), which tc refuses",
                   what, name.c_str(), bandwidth));
  }
  if (limit < bandwidth) {
    out.add(limit_line, severity::error,
            format("%s %s: limit %d is below its bandwidth %d; the kernel would shape it with a "
                   "ceiling below its rate",
                   what, name.c_str(), limit, bandwidth));
  }
}

}  // namespace

// With `whole` false, the tests for a missing class, for the default and for --rate are skipped,
// because the unread part could change their answer. Tests that need just one closed class or
// client still run, --limit among them.
void check_rates(const source_lines &lines, const check_limits &limits, bool whole,
                 diagnostics &out) {
  if (whole && !classes_list) {
    out.add(0, severity::error, "no class: the tree would shape nothing");
  }
  if (whole && written_as_zero(default_bandwidth)) {
    if (lines.default_at) {
      out.add(lines.default_at, severity::error,
              format("the default bandwidth %d becomes \"rate 0kbps\" in the script, which tc "
                     "refuses: traffic that no filter takes would go unshaped",
                     default_bandwidth));
    } else {
      out.add(0, severity::error,
              "no default section (class default { bandwidth N; };): the default class gets "
              "\"rate 0kbps\", which tc refuses, and traffic that no filter takes goes unshaped");
    }
  }
  // The default's bandwidth counts towards --rate beside the classes'. The sum is a long long
  // because many int bandwidths together can pass the range of int.
  long long booked = default_bandwidth;
  // Sums over part of a file say nothing about the whole.
  const bool have_rate = whole && limits.rate;
  const long long rate = have_rate ? *limits.rate : 0;
  // Once set, this stays set, so the total is reported at the first point where it passes the rate
  // and not again for each later class.
  bool over_rate = have_rate && booked > rate;
  if (over_rate) {
    out.add(lines.default_at, severity::warning,
            format("the default bandwidth %d alone is above --rate %lld", default_bandwidth, rate));
  }
  // The class whose clients are being added up, if it was closed.
  const q_class *current = nullptr;
  int current_line = 0;
  long long clients_booked = 0;
  // A class's sum is complete only when its last client has been seen, so this runs when the next
  // class starts and once more after the walk.
  auto close_class = [&] {
    if (current && clients_booked > current->bandwidth) {
      out.add(current_line, severity::warning,
              format("class %s is overbooked: its clients' bandwidths add up to %lld, above its "
                     "own %d",
                     current->name.c_str(), clients_booked, current->bandwidth));
    }
  };
  // The sums depend on walk visiting a class before that class's clients.
  walk(
      lines,
      [&](const class_view &q) {
        close_class();
        current = q.closed() ? &q.q : nullptr;
        current_line = q.line();
        clients_booked = 0;
        // An unclosed class may lack values still to come, so it is neither judged nor booked, and
        // the null `current` keeps its clients' sum from being compared.
        if (!q.closed()) {
          return;
        }
        const class_lines *at = q.at;
        own_rates("class", q.q.name, q.q.bandwidth, q.q.limit,
                  at->bandwidth ? at->bandwidth : q.line(), at->limit ? at->limit : q.line(), out);
        // Clients are left out of this sum because they draw on their class's bandwidth. With
        // default 1000, classes of 60000 and 50000 and --rate 100000, the sum goes 61000, 111000
        // and the second class is named.
        booked += q.q.bandwidth;
        if (have_rate && !over_rate && booked > rate) {
          over_rate = true;
          out.add(q.line(), severity::warning,
                  format("the default's and the classes' bandwidths add up to %lld by class %s, "
                         "above --rate %lld",
                         booked, q.q.name.c_str(), rate));
        }
        if (limits.limit && q.q.limit > *limits.limit) {
          out.add(at->limit ? at->limit : q.line(), severity::warning,
                  format("class %s: limit %d is above --limit %lld", q.q.name.c_str(), q.q.limit,
                         *limits.limit));
        }
      },
      [&](const client_view &c) {
        if (!c.closed()) {
          return;
        }
        own_rates("client", c.c.name, c.c.bandwidth, c.c.limit, c.line_of(&client_lines::bandwidth),
                  c.line_of(&client_lines::limit), out);
        clients_booked += c.c.bandwidth;
        // An equal limit passes; the class must be closed for its limit to be final.
        if (c.of.closed() && c.c.limit > c.of.q.limit) {
          out.add(c.line_of(&client_lines::limit), severity::warning,
                  format("client %s: limit %d is above the limit %d of its class %s, which holds "
                         "it to that",
                         c.c.name.c_str(), c.c.limit, c.of.q.limit, c.of.q.name.c_str()));
        }
      });
  // No later class follows the last one, so without this call its overbooking would go unreported.
  close_class();
}
