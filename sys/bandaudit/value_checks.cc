// Priorities, marks, leaf queues, names and class ids.
#include <unordered_map>

#include "check_support.h"
#include "config_checks.h"
#include "filter_lines.h"
#include "qdisc_names.h"
#include "que_kinds.h"

namespace {

// HTB has eight priority levels, 0 to 7.
constexpr int highest_priority = 7;

void priority(const char *what, const std::string &name, int value, int line, diagnostics &out) {
  if (value > highest_priority) {
    out.add(line, severity::warning,
            format("%s %s: priority %d is above %d; HTB takes it as %d", what, name.c_str(), value,
                   highest_priority, highest_priority));
  }
}

// The judgement of a que's kind word, for a class or a client (`what`).
void que(const char *what, const std::string &name, const std::string &que_words, int line,
         diagnostics &out) {
  // The default needs no judging, and skipping it avoids a report for a que the administrator may
  // never have written.
  if (que_words == default_que) {
    return;
  }
  // The first word alone names the discipline: "pfifo limit 10" gives "pfifo". Without a blank,
  // find returns npos and substr takes the whole text.
  const std::string kind = que_words.substr(0, que_words.find(' '));
  const char *word = kind.c_str();
  switch (judge_que(kind)) {
    case que_verdict::leaf:
      return;
    case que_verdict::unknown: {
      // The names are matched exactly, so "SFQ" lands here; the second search ignores case and
      // offers "sfq".
      const std::string other = que_spelt_otherwise(kind);
      out.add(line, severity::error,
              format("%s %s: que %s: tc knows no queueing discipline of that name%s", what,
                     name.c_str(), word,
                     other.empty() ? "" : format(" (did you mean %s?)", other.c_str()).c_str()));
      return;
    }
    case que_verdict::not_leaf:
      out.add(line, severity::error,
              format("%s %s: que %s: tc does not take %s as a leaf queue below a class", what,
                     name.c_str(), word, word));
      return;
    case que_verdict::needs_options:
      // Parameters given: tc and the proof judge whether they are enough.
      if (kind.size() != que_words.size()) return;
      out.add(line, severity::error,
              format("%s %s: que %s: tc refuses %s without parameters; give them as tc "
                     "words (que %s ...;)",
                     what, name.c_str(), word, word, word));
      return;
  }
}

// A fifo leaf that holds only a moment of the client's ceiling drops
// whatever burst TCP sends: the leaf of a 100 Mbit/s client with the
// default five packets holds 0.6 ms.
constexpr long long least_hold_ms = 5;
// What the suggested limit is sized for; it lies well above the threshold so that following the
// advice ends the warning.
constexpr long long suggested_hold_ms = 20;
// A full-sized Ethernet packet. A queue counted in packets is taken to be full of these, so with
// smaller packets it holds less time than computed.
constexpr long long packet_bytes = 1500;

// Works out how long the full queue takes to drain at the client's limit. Five packets are 7500
// bytes or 60000 bits; at 100000 kbit/s that is 600 microseconds, far below the 5000 wanted, so
// the warning is given.
void leaf_size(const client_view &c, const std::string &que_words, int line, diagnostics &out) {
  const que_capacity cap = leaf_capacity(que_words);
  // A queue whose capacity cannot be told from its words is passed over, and the test of the limit
  // keeps the division below from dividing by zero.
  if (!cap.known || c.c.limit <= 0) {
    return;
  }
  // Widened before the multiplication, which could overflow an int for a large packet limit.
  const long long bytes = static_cast<long long>(cap.amount) * (cap.bytes ? 1 : packet_bytes);
  // kbit/s are bits per millisecond.
  const long long hold_us = bytes * 8 * 1000 / c.c.limit;
  if (hold_us >= least_hold_ms * 1000) {
    return;
  }
  // Rounded up to whole packets, so that the advice holds at least the time it promises: 20 ms at
  // 100000 kbit/s are 250000 bytes, which gives 167 packets, not 166.
  const long long want = (suggested_hold_ms * c.c.limit / 8 + packet_bytes - 1) / packet_bytes;
  const std::string kind = que_words.substr(0, que_words.find(' '));
  // The advice keeps the unit of the present queue: bytes for a byte-counted one, otherwise
  // packets under the same kind.
  const std::string fix = cap.bytes
                              ? format("que bfifo limit %lld;", suggested_hold_ms * c.c.limit / 8)
                              : format("que %s limit %lld;", kind.c_str(), want);
  // The tenths are cut off, not rounded, so 4999 microseconds print as 4.9 ms and never as the 5
  // ms they fall short of.
  out.add(line, severity::warning,
          format("client %s: its leaf queue (%s) holds %lld.%lld ms at its limit of %d kbit/s, "
                 "under %lld ms: bursts are dropped; %s holds %lld ms",
                 c.c.name.c_str(), que_words.c_str(), hold_us / 1000, hold_us % 1000 / 100,
                 c.c.limit, least_hold_ms, fix.c_str(), suggested_hold_ms));
}

}  // namespace

void check_values(const source_lines &lines, diagnostics &out) {
  walk(
      lines,
      [&](const class_view &q) {
        if (!q.closed()) {
          return;
        }
        priority("class", q.q.name, q.q.priority, q.at->priority ? q.at->priority : q.line(), out);
        que("class", q.q.name, q.q.que, q.at && q.at->que ? q.at->que : q.line(), out);
      },
      [&](const client_view &c) {
        // A client whose close was not accepted may lack statements that were still to come, so
        // its values are not judged.
        if (!c.closed()) {
          return;
        }
        priority("client", c.c.name, c.c.priority, c.line_of(&client_lines::priority), out);
        // An inherited que is judged once, at its class; repeating it here would report the same
        // word for each client.
        if (!c.c.que.empty()) {
          que("client", c.c.name, c.c.que, c.line_of(&client_lines::que), out);
        }
        // The size, unlike the kind, is checked for every client even when the que is the class's,
        // because the time it holds depends on the client's own limit. The warning then points at
        // the class's que line if that is known.
        const std::string &leaf = c.c.que.empty() ? c.of.q.que : c.c.que;
        leaf_size(c, leaf,
                  c.c.que.empty() && c.of.at && c.of.at->que ? c.of.at->que
                                                             : c.line_of(&client_lines::que),
                  out);
        const int mark_line = c.line_of(&client_lines::mark);
        // A mark too large gets this error alone; the warning about mark-only clients is for marks
        // tc accepts.
        if (c.c.mark > largest_mark) {
          out.add(mark_line, severity::error,
                  format("client %s: mark %d is above %d: tc refuses \"match mark %d 0xffff\"",
                         c.c.name.c_str(), c.c.mark, largest_mark, c.c.mark));
        } else if (c.c.mark > 0 && c.c.dst.empty() && c.c.src.empty()) {
          out.add(mark_line, severity::warning,
                  format("client %s is selected by its mark alone: on a kernel whose u32 has no "
                         "mark match, its filter takes every IP packet the filters before it "
                         "miss (check: grep CONFIG_CLS_U32_MARK /boot/config-$(uname -r))",
                         c.c.name.c_str()));
        }
        // True for a client with any src entry and also for one with neither kind, such as a
        // client selected by its mark alone.
        if (c.c.upload > 0 && (!c.c.src.empty() || c.c.dst.empty())) {
          out.add(c.line_of(&client_lines::upload), severity::warning,
                  format("client %s: upload %d is not policed: bandgen polices only clients "
                         "with dst entries and no src entries",
                         c.c.name.c_str(), c.c.upload));
        }
      });
}

void check_names(const source_lines &lines, diagnostics &out) {
  // Two maps, so a class and a client may share a name without a warning. The client map spans all
  // classes: the same client name in two classes is reported.
  std::unordered_map<std::string, int> classes, clients;
  walk(
      lines,
      [&](const class_view &q) {
        auto [it, fresh] = classes.try_emplace(q.q.name, q.line());
        if (!fresh) {
          out.add(q.line(), severity::warning,
                  format("class name %s is used before, at line %d: bandview -m and the "
                         "Prometheus labels cannot tell them apart",
                         q.q.name.c_str(), it->second));
        }
      },
      [&](const client_view &c) {
        // Clients without a name would otherwise all count as repeats of one another.
        if (c.c.name.empty()) {
          return;
        }
        auto [it, fresh] = clients.try_emplace(c.c.name, c.line());
        if (!fresh) {
          out.add(c.line(), severity::warning,
                  format("client name %s is used before, at line %d: bandview -m and the "
                         "Prometheus labels cannot tell them apart",
                         c.c.name.c_str(), it->second));
        }
      });
}

// Classes and clients draw their ids from one range, so both go through the same test. Only the
// first id past the end is reported; one that equals last_minor still fits.
void check_ids(const source_lines &lines, diagnostics &out) {
  bool told = false;
  auto take = [&](const char *what, const std::string &name, int line, unsigned int minor) {
    if (!told && minor > last_minor) {
      told = true;
      // Both ends of the range are usable, hence the 1 added to their difference.
      out.add(
          line, severity::error,
          format("%s %s would get class id 1:0x%x, but class ids end at 1:0x%x (the "
                 "default is 1:0x10 and the first class 1:0x%x: at most %u classes and "
                 "clients on one device)",
                 what, name.c_str(), minor, last_minor, first_minor, last_minor - first_minor + 1));
    }
  };
  walk(
      lines, [&](const class_view &q) { take("class", q.q.name, q.line(), q.minor); },
      [&](const client_view &c) { take("client", c.c.name, c.line(), c.minor); });
}

// The number of priorities that so many filters fill, rounded up: none for 0 filters, one for 1 up
// to filters_per_prio, two from the next filter on. The count must not be negative.
long long priorities_for(long long filters) {
  constexpr auto per_prio = static_cast<long long>(filters_per_prio);
  return (filters + per_prio - 1) / per_prio;
}
