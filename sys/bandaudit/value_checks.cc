// Priorities, marks, leaf queues, names and class ids.
#include <unordered_map>

#include "check_support.h"
#include "config_checks.h"
#include "filter_lines.h"
#include "qdisc_names.h"

namespace {

constexpr int highest_priority = 7;

void priority(const char *what, const std::string &name, int value, int line, diagnostics &out) {
  if (value > highest_priority) {
    out.add(line, severity::warning,
            format("%s %s: priority %d is above %d; HTB takes it as %d", what, name.c_str(), value,
                   highest_priority, highest_priority));
  }
}

void que(const class_view &q, diagnostics &out) {
  if (q.q.que == default_que) {
    return;
  }
  const int line = q.at && q.at->que ? q.at->que : q.line();
  const char *word = q.q.que.c_str();
  switch (judge_que(q.q.que)) {
    case que_verdict::leaf:
      return;
    case que_verdict::unknown: {
      const std::string other = que_spelt_otherwise(q.q.que);
      out.add(line, severity::error,
              format("class %s: que %s: tc knows no queueing discipline of that name%s",
                     q.q.name.c_str(), word,
                     other.empty() ? "" : format(" (did you mean %s?)", other.c_str()).c_str()));
      return;
    }
    case que_verdict::not_leaf:
      out.add(line, severity::error,
              format("class %s: que %s: tc does not take %s as a leaf queue below a class",
                     q.q.name.c_str(), word, word));
      return;
    case que_verdict::needs_options:
      out.add(line, severity::error,
              format("class %s: que %s: tc refuses %s without parameters, and a que word "
                     "cannot give them",
                     q.q.name.c_str(), word, word));
      return;
  }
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
        que(q, out);
      },
      [&](const client_view &c) {
        if (!c.closed()) {
          return;
        }
        priority("client", c.c.name, c.c.priority, c.line_of(&client_lines::priority), out);
        const int mark_line = c.line_of(&client_lines::mark);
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
        if (c.c.upload > 0 && (!c.c.src.empty() || c.c.dst.empty())) {
          out.add(c.line_of(&client_lines::upload), severity::warning,
                  format("client %s: upload %d is not policed: bandgen polices only clients "
                         "with dst entries and no src entries",
                         c.c.name.c_str(), c.c.upload));
        }
      });
}

void check_names(const source_lines &lines, diagnostics &out) {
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

void check_ids(const source_lines &lines, diagnostics &out) {
  bool told = false;
  auto take = [&](const char *what, const std::string &name, int line, unsigned int minor) {
    if (!told && minor > last_minor) {
      told = true;
      out.add(line, severity::error,
              format("%s %s would get class id 1:0x%x, but class ids end at 1:0x%x (the "
                     "default is 1:0x10 and the first class 1:0x%x: at most %u classes and "
                     "clients on one device)",
                     what, name.c_str(), minor, last_minor, first_minor,
                     last_minor - first_minor + 1));
    }
  };
  walk(
      lines, [&](const class_view &q) { take("class", q.q.name, q.line(), q.minor); },
      [&](const client_view &c) { take("client", c.c.name, c.line(), c.minor); });
}

long long priorities_for(long long filters) {
  constexpr auto per_prio = static_cast<long long>(filters_per_prio);
  return (filters + per_prio - 1) / per_prio;
}
