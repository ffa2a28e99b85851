/*
 * Turns a path, its query and one snapshot into a finished reply. web_api::answer picks the route
 * and passes the snapshot by reference to that route's function, which builds its JSON by
 * appending to a string around the objects that json_of gives. append_time opens the outer object
 * and the route's function closes it, so the order of the appends is the order of the fields. A
 * request reads a single snapshot throughout, so its time, records and history belong together.
 */
#include "api.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "text_append.h"
#include "text_escape.h"

namespace {

constexpr std::string_view json_type = "application/json";
constexpr std::string_view text_type = "text/plain; charset=utf-8";
constexpr std::string_view html_type = "text/html; charset=utf-8";
// The exposition's own type, as Prometheus asks for the text format.
constexpr std::string_view metrics_type = "text/plain; version=0.0.4; charset=utf-8";

web_reply error(int status, std::string_view message) {
  web_reply r;
  r.status = status;
  r.content_type = json_type;
  r.body = "{\"error\":";
  append_json_string(r.body, message);
  r.body += "}\n";
  return r;
}

web_reply json_reply(std::string body) {
  web_reply r;
  r.content_type = json_type;
  r.body = std::move(body);
  r.body += '\n';
  return r;
}

std::string_view param(const web_params &params, const std::string &key) {
  const auto at = params.find(key);
  return at == params.end() ? std::string_view() : std::string_view(at->second);
}

// Text that is not digits from end to end, such as "", "-1" or "12x", gives the fallback; a number
// above most is cut to it, so limit=9999 becomes 500.
std::size_t count_param(const web_params &params, const std::string &key, std::size_t fallback,
                        std::size_t most) {
  const std::string_view text = param(params, key);
  std::size_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || end != text.data() + text.size()) {
    return fallback;
  }
  // On overflow from_chars still moves past all the digits and leaves v at 0, so without this test
  // a huge number would count as 0 instead of the largest value.
  if (ec == std::errc::result_out_of_range) {
    return most;
  }
  return std::min(v, most);
}

// "1:1a", as tc writes a class id and the JSON lines' "classid" has it.
std::optional<std::array<int, 2>> class_id_of(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::array<int, 2> id{};
  for (int i = 0; i < 2; ++i) {
    const std::string_view part = i == 0 ? text.substr(0, colon) : text.substr(colon + 1);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
    // At most four hex digits keep each half within 0xFFFF. "1:1a" gives {1, 26}; "1:" fails on
    // its empty half and "1:2:3" on the second colon, where parsing stops short of the end.
    if (part.empty() || part.size() > 4 || ec != std::errc{} || end != part.data() + part.size()) {
      return std::nullopt;
    }
    id[static_cast<std::size_t>(i)] = static_cast<int>(v);
  }
  return id;
}

// Leaves the object open: the caller adds its fields, each with a leading comma, and the closing
// brace.
void append_time(std::string &out, const web_snapshot &s) {
  out += "{\"time\":";
  append_fixed(out, s.time, 3);
}

void append_history(std::string &out, const web_snapshot &s, const web_side &side) {
  out += ",\"history_seconds\":[";
  // A side with a negative history_row gets an empty list. Otherwise ages run from n - 1 down to
  // 0, so the oldest rate comes first and the last entry, age 0, takes no comma.
  const std::size_t n = side.history_row < 0 ? 0 : s.history.filled();
  for (std::size_t age = n; age-- > 0;) {
    const float v = s.history.at(static_cast<std::size_t>(side.history_row), age);
    // JSON has no NaN; null keeps the entry's place, so that each position still stands for its
    // second.
    if (std::isnan(v)) {
      out += "null";
    } else {
      append_fixed(out, v, 0);
    }
    if (age) {
      out += ',';
    }
  }
  out += ']';
}

// `,"upload":{"held":...,"limit_kbit":N,"record":{...}}`: the record's
// object of the IFB device's JSON lines (those of --upload), where the
// upload is polled beside the download and the device has the class.
void append_upload(std::string &out, const web_snapshot &s, const web_record &r,
                   bool with_history) {
  if (!r.has_upload) {
    return;
  }
  out += r.up.held ? ",\"upload\":{\"held\":true" : ",\"upload\":{\"held\":false";
  out += ",\"limit_kbit\":";
  append_number(out, r.upload_kbit);
  if (with_history) {
    append_history(out, s, r.up);
  }
  out += ",\"record\":";
  out += s.json_of(r.up);
  out += '}';
}

// `{"held":...,"record":{...},"upload":{...}}`: the record's object of
// the JSON lines, whole, beside what the web view adds to it.
void append_item(std::string &out, const web_snapshot &s, const web_record &r) {
  out += r.down.held ? "{\"held\":true,\"record\":" : "{\"held\":false,\"record\":";
  out += s.json_of(r.down);
  append_upload(out, s, r, false);
  out += '}';
}

// Ignores case for ASCII letters only; other bytes must match exactly.
bool name_has(std::string_view name, std::string_view part) {
  return std::search(name.begin(), name.end(), part.begin(), part.end(), [](char a, char b) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(a) == lower(b);
         }) != name.end();
}

web_reply status(const web_snapshot &s) {
  std::string out;
  append_time(out, s);
  out += ",\"device\":";
  append_json_string(out, s.device);
  out += ",\"direction\":";
  append_json_string(out, s.direction);
  out += ",\"upload_device\":";
  if (s.upload_device.empty()) {
    out += "null";
  } else {
    append_json_string(out, s.upload_device);
  }
  out += ",\"clients\":";
  append_number(out, static_cast<std::int64_t>(s.clients_by_rate.size()));
  double link = 0;
  double link_up = 0;
  std::string classes;
  for (const web_record &r : s.records) {
    // The IFB device's tree is flat: its clients and its default class
    // are the root's children.
    if (r.has_upload) {
      // Counted before the test of the kind below, since a client can have an upload class too and
      // would be skipped there. With 0.0 as the first argument std::max gives 0 for a NaN as well
      // as for a negative rate.
      link_up += std::max(0.0, r.up.bytes_per_second);
    }
    if (r.kind != record_kind::cls && r.kind != record_kind::default_class) {
      continue;
    }
    link += std::max(0.0, r.down.bytes_per_second);
    classes += classes.empty() ? "" : ",";
    append_item(classes, s, r);
  }
  out += ",\"link_bytes_per_second\":";
  append_fixed(out, link);
  if (!s.upload_device.empty()) {
    out += ",\"link_upload_bytes_per_second\":";
    append_fixed(out, link_up);
  }
  out += ",\"classes\":[" + classes + "]}";
  return json_reply(std::move(out));
}

web_reply classes(const web_snapshot &s) {
  std::string out;
  append_time(out, s);
  out += ",\"classes\":[";
  bool first = true;
  for (const web_record &r : s.records) {
    if (r.kind == record_kind::client) {
      continue;
    }
    out += first ? "" : ",";
    first = false;
    append_item(out, s, r);
  }
  out += "]}";
  return json_reply(std::move(out));
}

web_reply clients(const web_params &params, const web_snapshot &s) {
  // An offset past the end is cut to the number of clients, which gives an empty page and keeps
  // offset + limit from overflowing.
  const std::size_t offset = count_param(params, "offset", 0, s.clients_by_rate.size());
  const std::size_t limit = count_param(params, "limit", 50, max_clients_page);
  const std::string_view q = param(params, "q");
  std::string items;
  std::size_t total = 0;
  for (std::uint32_t at : s.clients_by_rate) {
    const web_record &r = s.records[at];
    if (!q.empty() && !name_has(r.name, q)) {
      continue;
    }
    // Positions count the matches, not the clients. With 120 matches, offset 100 and limit 50, the
    // page holds matches 100 to 119; the loop runs on past a full page because total has to cover
    // every match.
    if (total >= offset && total < offset + limit) {
      items += items.empty() ? "" : ",";
      append_item(items, s, r);
    }
    ++total;
  }
  std::string out;
  append_time(out, s);
  out += ",\"total\":";
  append_number(out, static_cast<std::int64_t>(total));
  out += ",\"offset\":";
  append_number(out, static_cast<std::int64_t>(offset));
  out += ",\"clients\":[" + items + "]}";
  return json_reply(std::move(out));
}

// One record with its history; `clients` says which kind the path names.
web_reply one(std::string_view id, bool clients, const web_snapshot &s) {
  const auto class_id = class_id_of(id);
  const web_record *r = class_id ? s.find((*class_id)[0], (*class_id)[1]) : nullptr;
  // An id that does not parse, one the snapshot lacks and one of the other kind get the same 404,
  // so a client's id under classes/ is not found.
  if (!r || (r->kind == record_kind::client) != clients) {
    return error(404, clients ? "no such client" : "no such class");
  }
  std::string out;
  append_time(out, s);
  out += ",\"held\":";
  out += r->down.held ? "true" : "false";
  append_history(out, s, r->down);
  out += ",\"record\":";
  out += s.json_of(r->down);
  append_upload(out, s, *r, true);
  out += '}';
  return json_reply(std::move(out));
}

}  // namespace

web_api::web_api(std::string page) : page_(std::move(page)) {}

web_reply web_api::lookup(const web_params &params, const web_snapshot &s) const {
  // A missing ip becomes an empty string, which inet_pton accepts as neither kind of address, so
  // the answer is a 400.
  const std::string ip(param(params, "ip"));
  std::vector<std::uint32_t> found;
  if (!s.lookup || !s.lookup->records_taking(ip, found)) {
    return error(400, "not an IPv4 or IPv6 address");
  }
  std::string out;
  append_time(out, s);
  out += ",\"ip\":";
  append_json_string(out, ip);
  out += ",\"clients\":[";
  bool first = true;
  for (std::uint32_t at : found) {
    if (at < s.records.size()) {
      out += first ? "" : ",";
      first = false;
      append_item(out, s, s.records[at]);
    }
  }
  out += "]}";
  return json_reply(std::move(out));
}

web_reply web_api::answer(std::string_view path, const web_params &params,
                          std::shared_ptr<const web_snapshot> snapshot) const {
  if (path == "/") {
    web_reply r;
    r.content_type = html_type;
    r.body = page_;
    return r;
  }
  constexpr std::string_view api = "/api/v1/";
  const bool known = path == "/metrics" || path.starts_with(api);
  // Settled before the snapshot is looked at, so a wrong path is a 404 even before the first poll,
  // when /metrics and everything under /api/v1/ get a 503.
  if (!known) {
    web_reply r = error(404, "not found");
    r.content_type = text_type;
    r.body = "not found\n";
    return r;
  }
  if (!snapshot) {
    return error(503, "no poll yet");
  }
  const web_snapshot &s = *snapshot;
  if (path == "/metrics") {
    web_reply r;
    r.content_type = metrics_type;
    // The view points into the snapshot's own text, so keep must hold the snapshot while the reply
    // is served; it also makes text() choose shared_body over body.
    r.shared_body = s.metrics;
    r.keep = std::move(snapshot);
    return r;
  }
  const std::string_view rest = path.substr(api.size());
  if (rest == "status") {
    return status(s);
  }
  if (rest == "classes") {
    return classes(s);
  }
  if (rest == "clients") {
    return clients(params, s);
  }
  if (rest == "lookup") {
    return lookup(params, s);
  }
  for (const bool is_client : {false, true}) {
    const std::string_view prefix = is_client ? "clients/" : "classes/";
    // The slash keeps the bare list names out; an empty id after it fails to parse and ends as a
    // 404.
    if (rest.starts_with(prefix)) {
      return one(rest.substr(prefix.size()), is_client, s);
    }
  }
  return error(404, "not found");
}
