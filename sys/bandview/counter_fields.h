// The kernel's counters of a class as the machine-readable writers print
// them: one row per counter, with its member, its name in the JSON lines
// and its family in the exposition. Both writers read these rows, so a
// counter is added, renamed or left out of a writer in one place.
#pragma once

#include <array>
#include <string_view>
#include <type_traits>

#include "class_message.h"
#include "text_append.h"

// The part of the kernel's statistics that carries a counter. A writer
// prints a counter only when the kernel sent its part whole.
enum class counter_part { basic, queue, htb, rate_est };

constexpr bool has_part(const class_counters &c, counter_part part) {
  switch (part) {
    case counter_part::basic:
      return c.basic;
    case counter_part::queue:
      return c.queue;
    case counter_part::htb:
      return c.htb;
    case counter_part::rate_est:
      break;
  }
  return c.rate_est;
}

// Which records a Prometheus family is written for without --prometheus-all.
enum class written {
  // Every record: what billing (bytes), alerting (drops), shaping at work
  // (overlimits) and a missing client (reported) need per subscriber.
  always,
  // Classes, the default class and unknown classes, but not clients: at
  // 60,000 clients each such family is some 7 MB of text a second, and the
  // few class lines already show where a queue stands.
  not_clients,
  // Only with --prometheus-all: figures that PromQL computes from the
  // counters (rate() of the byte and packet counters), or HTB's internal
  // state that few dashboards read.
  detail,
};

// A family of the exposition. Names after Prometheus' conventions: one
// prefix, base units (bytes, seconds), "_total" on counters.
struct metric_family {
  std::string_view name;
  std::string_view type;
  std::string_view help;
  written when = written::not_clients;
};

struct counter_field {
  counter_part part;
  // The member of an entry of the JSON lines; empty where they leave the
  // counter out.
  std::string_view json_key;
  // The family of the exposition; without a name it leaves the counter out.
  metric_family family;
  // Writes the counter's digits at `p` (signed or not, as the member is)
  // and returns the end.
  char *(*put)(char *p, const class_counters &c);
};

template <auto member>
char *put_counter(char *p, const class_counters &c) {
  const auto v = c.*member;
  if constexpr (std::is_signed_v<decltype(v)>) {
    return put_number(p, v);
  } else {
    return put_unsigned(p, v);
  }
}

// In the exposition's order of families; the JSON lines write the parts
// in their own order (json_lines.cc), each part's counters in this one.
//
// giants is in the JSON lines, which carry HTB's statistics whole as tc -s
// shows them, but not in the exposition, which keeps a family only where
// a dashboard reads one, and the kernel's HTB no longer counts giants (the
// field stays 0): the family would be a series of zeros for every class.
inline constexpr std::array counter_fields = {
    counter_field{counter_part::basic,
                  "bytes",
                  {"bandview_bytes_total", "counter",
                   "Bytes sent through the class, as the kernel counts them.", written::always},
                  put_counter<&class_counters::bytes>},
    counter_field{counter_part::basic,
                  "packets",
                  {"bandview_packets_total", "counter", "Packets sent through the class."},
                  put_counter<&class_counters::packets>},
    counter_field{
        counter_part::queue,
        "drops",
        {"bandview_drops_total", "counter", "Packets the class dropped.", written::always},
        put_counter<&class_counters::drops>},
    counter_field{counter_part::queue,
                  "overlimits",
                  {"bandview_overlimits_total", "counter", "Times the class was over its limits.",
                   written::always},
                  put_counter<&class_counters::overlimits>},
    counter_field{counter_part::queue,
                  "requeues",
                  {"bandview_requeues_total", "counter", "Packets requeued by the class."},
                  put_counter<&class_counters::requeues>},
    counter_field{counter_part::queue,
                  "backlog_bytes",
                  {"bandview_backlog_bytes", "gauge", "Bytes waiting in the class's queue."},
                  put_counter<&class_counters::backlog>},
    counter_field{counter_part::queue,
                  "backlog_packets",
                  {"bandview_backlog_packets", "gauge", "Packets waiting in the class's queue."},
                  put_counter<&class_counters::qlen>},
    counter_field{
        counter_part::htb,
        "lends",
        {"bandview_htb_lends_total", "counter", "Packets the HTB class sent on its own rate."},
        put_counter<&class_counters::lends>},
    counter_field{
        counter_part::htb,
        "borrows",
        {"bandview_htb_borrows_total", "counter", "Packets the HTB class sent on borrowed rate."},
        put_counter<&class_counters::borrows>},
    counter_field{counter_part::htb, "giants", {}, put_counter<&class_counters::giants>},
    counter_field{counter_part::htb,
                  "tokens",
                  {"bandview_htb_tokens", "gauge",
                   "The HTB class's rate tokens, as tc -s shows them.", written::detail},
                  put_counter<&class_counters::tokens>},
    counter_field{counter_part::htb,
                  "ctokens",
                  {"bandview_htb_ctokens", "gauge",
                   "The HTB class's ceiling tokens, as tc -s shows them.", written::detail},
                  put_counter<&class_counters::ctokens>},
    counter_field{counter_part::rate_est,
                  "est_bytes_per_second",
                  {"bandview_estimated_rate_bytes_per_second", "gauge",
                   "The kernel's rate estimate of the class, where it has one.", written::detail},
                  put_counter<&class_counters::rate_bps>},
    counter_field{
        counter_part::rate_est,
        "est_packets_per_second",
        {"bandview_estimated_rate_packets_per_second", "gauge",
         "The kernel's packet rate estimate of the class, where it has one.", written::detail},
        put_counter<&class_counters::rate_pps>},
};
