// The kernel's counters of a class as the machine-readable writers print
// them: one row per counter, with its member, its name in the JSON lines
// and its family in the exposition. Both writers read these rows, so a
// counter is added, renamed or left out of a writer in one place.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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
      return c.rate_est;
  }
  return false;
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

// A counter's member of class_counters, at whichever of the kernel's
// widths it has. Read in place rather than through a function for each
// counter: the writers put some 700,000 counters a tick at 60,000 classes.
class counter_member {
 public:
  constexpr counter_member(std::uint64_t class_counters::*m) : u64_(m) {}
  constexpr counter_member(std::uint32_t class_counters::*m) : u32_(m) {}
  constexpr counter_member(std::int32_t class_counters::*m) : s32_(m) {}
  // Writes the member's digits at `p` and returns the end. Inlined
  // wherever it is called, so that a row known at compile time costs no
  // more than the member written out by hand.
  [[gnu::always_inline]] char *put(char *p, const class_counters &c) const {
    if (u64_) {
      return put_unsigned(p, c.*u64_);
    }
    if (u32_) {
      return put_unsigned(p, c.*u32_);
    }
    return put_number(p, c.*s32_);
  }

 private:
  std::uint64_t class_counters::*u64_ = nullptr;
  std::uint32_t class_counters::*u32_ = nullptr;
  std::int32_t class_counters::*s32_ = nullptr;
};

struct counter_field {
  counter_part part;
  counter_member member;
  // The member of an entry of the JSON lines; empty where they leave the
  // counter out.
  std::string_view json_key;
  // The family of the exposition; without a name it leaves the counter out.
  metric_family family;
};

// In the exposition's order of families; the JSON lines write the parts
// in their own order (json_lines.cc), each part's counters in this one.
//
// giants is in the JSON lines, which carry HTB's statistics whole as tc -s
// shows them, but not in the exposition, which keeps a family only where
// a dashboard reads one, and the kernel's HTB no longer counts giants (the
// field stays 0): the family would be a series of zeros for every class.
inline constexpr std::array counter_fields = {
    counter_field{counter_part::basic,
                  &class_counters::bytes,
                  "bytes",
                  {"bandview_bytes_total", "counter",
                   "Bytes sent through the class, as the kernel counts them.", written::always}},
    counter_field{counter_part::basic,
                  &class_counters::packets,
                  "packets",
                  {"bandview_packets_total", "counter", "Packets sent through the class."}},
    counter_field{
        counter_part::queue,
        &class_counters::drops,
        "drops",
        {"bandview_drops_total", "counter", "Packets the class dropped.", written::always}},
    counter_field{counter_part::queue,
                  &class_counters::overlimits,
                  "overlimits",
                  {"bandview_overlimits_total", "counter", "Times the class was over its limits.",
                   written::always}},
    counter_field{counter_part::queue,
                  &class_counters::requeues,
                  "requeues",
                  {"bandview_requeues_total", "counter", "Packets requeued by the class."}},
    counter_field{counter_part::queue,
                  &class_counters::backlog,
                  "backlog_bytes",
                  {"bandview_backlog_bytes", "gauge", "Bytes waiting in the class's queue."}},
    counter_field{counter_part::queue,
                  &class_counters::qlen,
                  "backlog_packets",
                  {"bandview_backlog_packets", "gauge", "Packets waiting in the class's queue."}},
    counter_field{
        counter_part::htb,
        &class_counters::lends,
        "lends",
        {"bandview_htb_lends_total", "counter", "Packets the HTB class sent on its own rate."}},
    counter_field{
        counter_part::htb,
        &class_counters::borrows,
        "borrows",
        {"bandview_htb_borrows_total", "counter", "Packets the HTB class sent on borrowed rate."}},
    counter_field{counter_part::htb, &class_counters::giants, "giants", {}},
    counter_field{counter_part::htb,
                  &class_counters::tokens,
                  "tokens",
                  {"bandview_htb_tokens", "gauge",
                   "The HTB class's rate tokens, as tc -s shows them.", written::detail}},
    counter_field{counter_part::htb,
                  &class_counters::ctokens,
                  "ctokens",
                  {"bandview_htb_ctokens", "gauge",
                   "The HTB class's ceiling tokens, as tc -s shows them.", written::detail}},
    counter_field{counter_part::rate_est,
                  &class_counters::rate_bps,
                  "est_bytes_per_second",
                  {"bandview_estimated_rate_bytes_per_second", "gauge",
                   "The kernel's rate estimate of the class, where it has one.", written::detail}},
    counter_field{
        counter_part::rate_est,
        &class_counters::rate_pps,
        "est_packets_per_second",
        {"bandview_estimated_rate_packets_per_second", "gauge",
         "The kernel's packet rate estimate of the class, where it has one.", written::detail}},
};
