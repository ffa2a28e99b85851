#include "json_lines.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "counter_fields.h"
#include "direction.h"
#include "records.h"
#include "text_append.h"

namespace {

// Room for a record apart from its names: every field at its longest.
constexpr std::size_t record_room = 1536;

char *put_id(char *p, int major, int minor) {
  *p++ = '"';
  p = put_class_id(p, major, minor);
  *p++ = '"';
  return p;
}

// The counters' table in the order the JSON lines write their parts.
constexpr std::array json_parts = {counter_part::basic, counter_part::queue, counter_part::rate_est,
                                   counter_part::htb};

constexpr auto json_counters = [] {
  std::array<const counter_field *, counter_fields.size()> rows{};
  std::size_t at = 0;
  for (counter_part part : json_parts) {
    for (const counter_field &f : counter_fields) {
      if (f.part == part && !f.json_key.empty()) {
        rows[at++] = &f;
      }
    }
  }
  return std::pair{rows, at};
}();

char *put_counters(char *p, const class_counters &c) {
  const auto &[rows, count] = json_counters;
  for (std::size_t i = 0; i < count; i++) {
    const counter_field &f = *rows[i];
    if (has_part(c, f.part)) {
      p = f.put(put(put(put(p, ",\""), f.json_key), "\":"), c);
    }
  }
  return p;
}

char *put_record(char *p, const monitor_record &r) {
  p = put(p, "{\"kind\":\"");
  p = put(p, record_kind_name(r.kind));
  *p++ = '"';
  if (r.kind == record_kind::cls || r.kind == record_kind::client) {
    p = put_json_string(put(p, ",\"name\":"), r.name);
  }
  if (r.kind == record_kind::client) {
    p = put_json_string(put(p, ",\"class\":"), r.class_name);
  }
  if (r.minor >= 0) {
    p = put_id(put(p, ",\"classid\":"), r.major, r.minor);
  }
  if (!r.kernel) {
    p = put(p, ",\"missing\":true");
  } else if (const int *parent = r.kernel->parent_id; parent[0] >= 0) {
    p = put(p, ",\"parent\":");
    p = parent[0] == 0 && parent[1] == 0 ? put(p, "\"root\"") : put_id(p, parent[0], parent[1]);
  }
  if (r.rate >= 0) {
    p = put_number(put(p, ",\"rate_kbit\":"), r.rate);
    p = put_number(put(p, ",\"ceil_kbit\":"), r.ceil);
  }
  if (r.prio >= 0) {
    p = put_number(put(p, ",\"prio\":"), r.prio);
  }
  if (r.qs) {
    p = put_fixed(put(p, ",\"bytes_per_second\":"), history_bytes_per_second(*r.qs));
    p = put_fixed(put(p, ",\"packets_per_second\":"), history_packets_per_second(*r.qs));
  }
  if (r.kernel) {
    p = put_counters(p, r.kernel->counters);
  }
  *p++ = '}';
  return p;
}

}  // namespace

std::string_view json_line(double unix_time, const monitor_options &o) {
  const std::string_view device = o.interface;
  static text_buffer out;
  out.clear();
  char *p = out.reserve(escaped_room(device.size()) + 64);
  p = put_fixed(put(p, "{\"time\":"), unix_time, 3);
  p = put_json_string(put(p, ",\"device\":"), device);
  p = put(put(put(p, ",\"direction\":\""), direction_name(o)), "\"");
  p = put(p, ",\"classes\":[");
  out.commit(p);
  bool first = true;
  for_each_record([&](const monitor_record &r) {
    char *q =
        out.reserve(record_room + escaped_room(r.name.size()) + escaped_room(r.class_name.size()));
    if (!first) {
      *q++ = ',';
    }
    first = false;
    out.commit(put_record(q, r));
  });
  out.append("]}\n");
  return out.view();
}
