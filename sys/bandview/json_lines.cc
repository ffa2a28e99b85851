/*
 * Builds one JSON object for a poll: time, device and direction first, then an array with an
 * object for each record. The helpers write through a bare pointer and return the new end, with no
 * bounds check here, so json_line reserves room for the longest case before it calls them and
 * commits the end afterwards. A value that is not known has its key left out, so that readers can
 * tell it from zero.
 */
#include "json_lines.h"

#include <cstdint>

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

// Each flag guards its whole group of keys, so a class without queue figures shows no drops at all
// rather than 0. HTB's tokens fall below zero when a class is in debt, so those two do not go
// through put_unsigned.
char *put_counters(char *p, const class_counters &c) {
  if (c.basic) {
    p = put_unsigned(put(p, ",\"bytes\":"), c.bytes);
    p = put_unsigned(put(p, ",\"packets\":"), c.packets);
  }
  if (c.queue) {
    p = put_unsigned(put(p, ",\"drops\":"), c.drops);
    p = put_unsigned(put(p, ",\"overlimits\":"), c.overlimits);
    p = put_unsigned(put(p, ",\"requeues\":"), c.requeues);
    p = put_unsigned(put(p, ",\"backlog_bytes\":"), c.backlog);
    p = put_unsigned(put(p, ",\"backlog_packets\":"), c.qlen);
  }
  if (c.rate_est) {
    p = put_unsigned(put(p, ",\"est_bytes_per_second\":"), c.rate_bps);
    p = put_unsigned(put(p, ",\"est_packets_per_second\":"), c.rate_pps);
  }
  if (c.htb) {
    p = put_unsigned(put(p, ",\"lends\":"), c.lends);
    p = put_unsigned(put(p, ",\"borrows\":"), c.borrows);
    p = put_unsigned(put(p, ",\"giants\":"), c.giants);
    p = put_number(put(p, ",\"tokens\":"), c.tokens);
    p = put_number(put(p, ",\"ctokens\":"), c.ctokens);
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
  // Without a kernel entry the record still appears, marked missing, and has neither parent nor
  // counters.
  if (!r.kernel) {
    p = put(p, ",\"missing\":true");
  } else if (const int *parent = r.kernel->parent_id; parent[0] >= 0) {
    p = put(p, ",\"parent\":");
    // A parent of 0:0 becomes the word root, any other a quoted class id; a negative major has
    // already left the key out.
    p = parent[0] == 0 && parent[1] == 0 ? put(p, "\"root\"") : put_id(p, parent[0], parent[1]);
  }
  // The sign of the rate decides for the ceiling too.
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

std::string_view json_line(double unix_time, std::string_view device) {
  static text_buffer out;
  out.clear();
  char *p = out.reserve(escaped_room(device.size()) + 64);
  p = put_fixed(put(p, "{\"time\":"), unix_time, 3);
  p = put_json_string(put(p, ",\"device\":"), device);
  p = put(put(put(p, ",\"direction\":\""), direction_name()), "\"");
  p = put(p, ",\"classes\":[");
  out.commit(p);
  bool first = true;
  for_each_record([&](const monitor_record &r) {
    char *q =
        out.reserve(record_room + escaped_room(r.name.size()) + escaped_room(r.class_name.size()));
    // The comma goes before each record but the first, so no records give an empty array and none
    // leaves a trailing comma.
    if (!first) {
      *q++ = ',';
    }
    first = false;
    out.commit(put_record(q, r));
  });
  out.append("]}\n");
  return out.view();
}
