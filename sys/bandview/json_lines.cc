/*
 * Writes the last poll as one JSON object on one line, with an array of the records' objects
 * inside. Text goes through raw pointers into a buffer whose room is reserved beforehand: each put
 * function returns the new end, and json_line commits it after every record. The counters come
 * from a table built at compile time, which holds their keys already quoted and in output order.
 * The buffer is static and is cleared by the next call, which ends the life of the view returned.
 */
#include "json_lines.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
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

// The counters' table as the JSON lines write it: their own order of the
// parts, each part's counters in the table's order.
constexpr std::array json_parts = {counter_part::basic, counter_part::queue, counter_part::rate_est,
                                   counter_part::htb};
// A head is the key and four characters more: comma, two quotes and colon. The key bytes thus
// takes 9, and the longest key that fits has 28.
constexpr std::size_t head_width = 32;

struct json_counter {
  const counter_field *field = nullptr;
  // `,"bytes":`, made once.
  std::array<char, head_width> head{};
  std::size_t head_size = 0;
};

constexpr std::size_t json_counter_count =
    std::count_if(counter_fields.begin(), counter_fields.end(),
                  [](const counter_field &f) { return !f.json_key.empty(); });

// Going through the parts outside and the fields inside groups the counters by part. Each part
// with a JSON key must stand in json_parts exactly once: a part left out leaves rows with a null
// field, which put_counter cannot read at compile time, and one named twice runs past the array.
constexpr std::array<json_counter, json_counter_count> json_counters = [] {
  std::array<json_counter, json_counter_count> rows{};
  std::size_t at = 0;
  for (counter_part part : json_parts) {
    for (const counter_field &f : counter_fields) {
      if (f.part != part || f.json_key.empty()) {
        continue;
      }
      json_counter &row = rows[at++];
      row.field = &f;
      for (std::string_view piece :
           {std::string_view(",\""), f.json_key, std::string_view("\":")}) {
        for (char c : piece) {
          row.head[row.head_size++] = c;
        }
      }
    }
  }
  return rows;
}();

static_assert(std::all_of(counter_fields.begin(), counter_fields.end(), [](const counter_field &f) {
  return f.json_key.size() + 4 <= head_width;
}));

template <std::size_t i>
char *put_counter(char *p, const class_counters &c) {
  constexpr const json_counter &row = json_counters[i];
  constexpr counter_part part = row.field->part;
  constexpr counter_member member = row.field->member;
  constexpr std::size_t head_size = row.head_size;
  // A part that the class lacks leaves its keys out altogether, rather than writing zeros.
  if (!has_part(c, part)) {
    return p;
  }
  std::memcpy(p, row.head.data(), head_size);
  return member.put(p + head_size, c);
}

// Written out row by row at compile time, so that each row's part, head
// and member are constants, as they were when each counter was written by
// hand: at 60,000 entries a loop over the rows made the tick a tenth
// slower.
char *put_counters(char *p, const class_counters &c) {
  // The comma fold runs from left to right, so each counter starts where the one before it ended.
  return [&]<std::size_t... i>(std::index_sequence<i...>) {
    ((p = put_counter<i>(p, c)), ...);
    return p;
  }
  (std::make_index_sequence<json_counter_count>{});
}

}  // namespace

// The kind is always written and comes first, so each later member can begin with its own comma,
// whichever of the optional ones are left out.
char *put_json_record(char *p, const monitor_record &r) {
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
  // A class unknown to the kernel is marked missing and gets no counters. For a known one, a
  // negative major leaves the parent out, 0:0 is written as root, and other pairs are written as
  // an id.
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

// Both names are counted whatever the kind, so this is an upper bound; a new member in
// put_json_record must still fit in record_room.
std::size_t json_record_room(const monitor_record &r) {
  return record_room + escaped_room(r.name.size()) + escaped_room(r.class_name.size());
}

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
  // Puts commas between the records only; with no records the array stays empty and the line is
  // still complete.
  bool first = true;
  for_each_record([&](const monitor_record &r) {
    char *q = out.reserve(json_record_room(r));
    if (!first) {
      *q++ = ',';
    }
    first = false;
    out.commit(put_json_record(q, r));
  });
  out.append("]}\n");
  return out.view();
}
