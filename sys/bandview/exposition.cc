/*
 * Turns the records of the last poll into Prometheus text, gathering the samples of each metric
 * family in a body of its own. The table of families is joined at compile time, and a family's
 * index there is also the index of its body and head, so that order ties the code together. One
 * walk over the records makes a sample_writer for each, which decides family by family whether a
 * sample is written. The families that got samples are then listed as views into static storage,
 * followed by the time of the poll.
 */
#include "exposition.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "counter_fields.h"
#include "direction.h"
#include "records.h"
#include "series_labels.h"
#include "text_append.h"

namespace {

// The exposition's families: the counters' first, in their table's order,
// then the figures that are the monitor's own.
constexpr std::size_t counter_family_count =
    std::count_if(counter_fields.begin(), counter_fields.end(),
                  [](const counter_field &f) { return !f.family.name.empty(); });

// The ids go on from the last counter family, so each is directly an index into families, and the
// rows of own_families must stand in this order. A new figure needs an enumerator and a row at the
// same place.
enum family_id : std::size_t {
  rate_bytes = counter_family_count,
  rate_packets,
  guaranteed,
  ceiling,
  priority,
  reported,
  family_count
};

constexpr std::array<metric_family, family_count - counter_family_count> own_families = {{
    {"bandview_rate_bytes_per_second", "gauge",
     "Mean byte rate over the last three seconds, as the screen shows it.", written::detail},
    {"bandview_rate_packets_per_second", "gauge", "Mean packet rate over the last three seconds.",
     written::detail},
    {"bandview_configured_rate_bytes_per_second", "gauge",
     "The configured guaranteed rate (bandwidth)."},
    {"bandview_configured_ceiling_bytes_per_second", "gauge", "The configured ceiling (limit)."},
    {"bandview_configured_priority", "gauge", "The configured priority."},
    {"bandview_class_reported", "gauge",
     "1 when the kernel reported the class on the last poll, 0 when the configuration names a "
     "class the kernel lacks.",
     written::always},
}};

constexpr std::array<metric_family, family_count> families = [] {
  std::array<metric_family, family_count> all{};
  std::size_t at = 0;
  for (const counter_field &f : counter_fields) {
    if (!f.family.name.empty()) {
      all[at++] = f.family;
    }
  }
  for (const metric_family &f : own_families) {
    all[at++] = f;
  }
  return all;
}();

// kbit/s of the configuration (tc's kbit: 1000 bit/s) in bytes a second.
constexpr std::int64_t bytes_per_kbit = 125;

// Writes `name{labels} value` lines into the body of each family that
// the exposition holds.
class sample_writer {
 public:
  sample_writer(std::array<text_buffer, family_count> &bodies, std::string_view labels, bool all,
                bool client)
      : bodies_(bodies), labels_(labels), all_(all), client_(client) {}
  // Unless all_ is set, a client misses the not_clients families and a record of any kind misses
  // the detail ones, such as rate_bytes.
  bool wants(std::size_t f) const {
    const written when = families[f].when;
    return all_ || when == written::always || (when == written::not_clients && !client_);
  }
  void counter(std::size_t f, const counter_field &field, const class_counters &c) {
    if (wants(f)) {
      finish(f, field.member.put(start(f), c));
    }
  }
  void whole(family_id f, std::int64_t v) {
    if (wants(f)) {
      finish(f, put_number(start(f), v));
    }
  }
  void real(family_id f, double v) {
    if (wants(f)) {
      finish(f, put_fixed(start(f), v));
    }
  }

 private:
  // The labels bring their own braces and the space before the value. The room covers name,
  // labels, a value of at most fixed_room bytes and the newline that finish adds; finish must come
  // before the same body is reserved again.
  char *start(std::size_t f) {
    const std::string_view name = families[f].name;
    char *p = bodies_[f].reserve(name.size() + labels_.size() + fixed_room + 1);
    return put(put(p, name), labels_);
  }
  void finish(std::size_t f, char *p) {
    *p++ = '\n';
    bodies_[f].commit(p);
  }
  std::array<text_buffer, family_count> &bodies_;
  std::string_view labels_;
  bool all_;
  bool client_;
};

void append_samples(sample_writer &w, const monitor_record &r) {
  w.whole(reported, r.kernel ? 1 : 0);
  // The history's means are worth working out only where they are written.
  if (r.qs && w.wants(rate_bytes)) {
    // Both rates are written::detail, so the one test on rate_bytes answers for rate_packets too.
    w.real(rate_bytes, history_bytes_per_second(*r.qs));
    w.real(rate_packets, history_packets_per_second(*r.qs));
  }
  // A negative rate means that none is configured, and the ceiling goes with it. A rate of 1000
  // kbit/s is written as 125000.
  if (r.rate >= 0) {
    w.whole(guaranteed, r.rate * bytes_per_kbit);
    w.whole(ceiling, r.ceil * bytes_per_kbit);
  }
  if (r.prio >= 0) {
    w.whole(priority, r.prio);
  }
  if (!r.kernel) {
    return;
  }
  const class_counters &c = r.kernel->counters;
  std::size_t f = 0;
  for (const counter_field &field : counter_fields) {
    if (field.family.name.empty()) {
      continue;
    }
    if (has_part(c, field.part)) {
      w.counter(f, field, c);
    }
    // Counted even when the class lacks the part, or the later counters would land in the wrong
    // family.
    ++f;
  }
}

}  // namespace

void write_exposition(std::vector<std::string_view> &pieces, double unix_time,
                      const monitor_options &o) {
  const std::string_view device = o.interface;
  // The samples of one family must stand together: one walk fills a body
  // per family, and the bodies follow each other with their HELP and TYPE.
  static std::array<text_buffer, family_count> bodies;
  static std::array<std::string, family_count> heads;
  static std::string last;
  static series_labels labels;
  for (text_buffer &b : bodies) {
    b.clear();
  }
  labels.begin(device, direction_name(o));
  for_each_record(
      [&](const monitor_record &r) {
        sample_writer w(bodies, labels.next(r), o.prometheus_all, r.kind == record_kind::client);
        append_samples(w, r);
      },
      o.upload);

  pieces.clear();
  for (std::size_t f = 0; f < family_count; f++) {
    if (bodies[f].empty()) {
      continue;
    }
    // One string per family, because pieces keeps views: a shared one would be overwritten by the
    // next family.
    std::string &h = heads[f];
    h.assign("# HELP ").append(families[f].name).append(" ").append(families[f].help);
    h.append("\n# TYPE ").append(families[f].name).append(" ").append(families[f].type);
    h += '\n';
    pieces.push_back(h);
    pieces.push_back(bodies[f].view());
  }
  last.assign(
      "# HELP bandview_last_poll_timestamp_seconds When bandview last polled the device.\n"
      "# TYPE bandview_last_poll_timestamp_seconds gauge\n"
      "bandview_last_poll_timestamp_seconds{device=\"");
  append_label_value(last, device);
  last += "\",direction=\"";
  last += direction_name(o);
  last += "\"} ";
  append_fixed(last, unix_time, 3);
  last += '\n';
  // Viewed only now that the text is complete, since an append can move the string's storage.
  pieces.push_back(last);
}
