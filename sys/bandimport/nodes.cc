/*
 * Turns the text of a node file into a list of named rates in kbit/s, taking it as JSON or CSV by
 * its first character that is not blank. Both paths go row by row or member by member: trim the
 * name, refuse an empty or repeated one, then hand the two rates with their places to
 * node_rates_of. A fault in one node is added to the problems and the reading goes on, while a
 * fault in the syntax or the header ends it. The caller learns of faults from the problems alone,
 * as the returned list may be partial.
 */
#include "nodes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "cell_text.h"
#include "circuits.h"
#include "columns.h"
#include "csv_reader.h"
#include "format.h"
#include "json.h"
#include "rate.h"

namespace {

// A rate of a node: its text and where it stands, and what it is called
// there (a column's header, a member's name).
struct rate_place {
  std::string_view what;
  std::string_view text;
  int line = 0, column = 0;
};

// Sets `kbit` only when the text reads well; otherwise adds one problem at the place given and
// leaves `kbit` as it was.
bool read_node_rate(const std::string &file, const rate_place &at, int &kbit, problems &out) {
  const rate_reading read = read_rate(at.text, mbps_places);
  if (read.verdict == rate_verdict::ok) {
    kbit = read.kbit;
    return true;
  }
  out.add(file, at.line, at.column,
          format(read.verdict == rate_verdict::too_large ? "%s %s is above 2147483647 kbit/s"
                                                         : "%s %s is not a number of Mbps",
                 std::string(at.what).c_str(), quoted(at.text).c_str()));
  return false;
}

// Both rates of a node read and checked, whichever file gave them.
bool node_rates_of(const std::string &file, const rate_place &min, const rate_place &max,
                   node_rates &n, problems &out) {
  bool ok = read_node_rate(file, min, n.bandwidth, out);
  // `&=` does not short-circuit, so the max is read even when the min failed and both faults are
  // told in one run.
  ok &= read_node_rate(file, max, n.limit, out);
  if (!ok) return false;
  // These two checks report but still return true: the numbers were read, so the node stays in the
  // list although `out` now holds a problem. With min and max both 0 only the first is told.
  if (n.bandwidth < least_rate) {
    out.add(file, min.line, min.column,
            format("%s %s is below %d kbit/s, which tc is given as \"rate 0kbps\" and refuses",
                   std::string(min.what).c_str(), quoted(min.text).c_str(), least_rate));
  } else if (n.limit < n.bandwidth) {
    out.add(file, max.line, max.column,
            format("%s %s is below %s %s", std::string(max.what).c_str(), quoted(max.text).c_str(),
                   std::string(min.what).c_str(), quoted(min.text).c_str()));
  }
  return true;
}

bool looks_like_json(std::string_view text) {
  // A byte order mark is no blank to find_first_not_of, so left in place it would hide the '{' and
  // send JSON to the CSV reader. Empty text has no first character and goes to the CSV path.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// What a value that is not a number or a string is shown as.
std::string_view value_text(const json_value &v) {
  // None of the three fixed texts passes read_rate, so a null, array or object given as a rate is
  // reported as not a number, quoted in this short form.
  switch (v.what) {
    case json_value::kind::null:
      return "null";
    case json_value::kind::array:
      return "[...]";
    case json_value::kind::object:
      return "{...}";
    default:
      return v.text;
  }
}

std::vector<node_rates> read_json_nodes(const std::string &file, const std::string &text,
                                        problems &out) {
  std::vector<node_rates> nodes;
  json_value top;
  json_fault fault;
  if (!read_json(text, top, fault)) {
    out.add(file, fault.line, fault.column, fault.message);
    return nodes;
  }
  if (top.what != json_value::kind::object) {
    out.add(file, top.line, top.column,
            "the nodes are an object of nodes by name, each an object of its rates");
    return nodes;
  }
  // The line at which each trimmed name first stood; "North" and " North " are one node.
  std::unordered_map<std::string, int> seen;
  for (const json_member &m : top.members) {
    node_rates n;
    n.name = trimmed(m.key);
    n.line = m.line;
    if (n.name.empty()) {
      out.add(file, m.line, m.column, "a node's name is empty");
      continue;
    }
    // try_emplace leaves an existing entry alone, so it->second is the earlier line. The name is
    // entered before the rates are looked at, so a repeat is told even when the first one had bad
    // rates.
    if (auto [it, fresh] = seen.try_emplace(n.name, m.line); !fresh) {
      out.add(file, m.line, m.column,
              format("node %s is given before, at line %d", quoted(n.name).c_str(), it->second));
      continue;
    }
    if (m.value.what != json_value::kind::object) {
      out.add(file, m.value.line, m.value.column,
              format("node %s is not an object of its rates", quoted(n.name).c_str()));
      continue;
    }
    // Kept in the order of the members, so that the indexes match_rate_members puts in `at` also
    // pick from m.value.members.
    std::vector<std::string> names;
    for (const json_member &r : m.value.members) names.push_back(r.key);
    node_columns at;
    std::string problem;
    if (!match_rate_members(names, at, problem)) {
      out.add(file, m.value.line, m.value.column,
              format("node %s: %s", quoted(n.name).c_str(), problem.c_str()));
      continue;
    }
    // Owns what places[i].text only views; it has to live until node_rates_of returns, so it
    // stands outside the loop.
    std::string texts[2];
    rate_place places[2];
    const int members[2] = {at.download_min, at.download_max};
    for (int i = 0; i < 2; ++i) {
      const json_member &r = m.value.members[members[i]];
      // JSON allows an exponent, which read_rate refuses, so a number goes through
      // json_plain_number first.
      texts[i] = r.value.what == json_value::kind::number ? json_plain_number(r.value.text)
                                                          : std::string(value_text(r.value));
      places[i] = {r.key, texts[i], r.value.line, r.value.column};
    }
    if (node_rates_of(file, places[0], places[1], n, out)) nodes.push_back(std::move(n));
  }
  return nodes;
}

}  // namespace

std::vector<node_rates> read_nodes(const std::string &file, const std::string &text,
                                   problems &out) {
  if (looks_like_json(text)) return read_json_nodes(file, text, out);
  std::vector<node_rates> nodes;
  csv_reader rows(text);
  csv_record header;
  if (!rows.next(header)) {
    // next() returns false for a fault as well as for the end, so failed() has to tell a broken
    // header from a missing one.
    if (rows.failed())
      out.add(file, rows.fault().line, rows.fault().column, rows.fault().message);
    else
      out.add(file, 1, 0, "no header: the file is empty");
    return nodes;
  }
  node_columns at;
  std::string problem;
  if (!match_node_columns(header.cells, at, problem)) {
    out.add(file, header.line, 0, problem);
    return nodes;
  }
  // The highest index used, plus one: columns 0, 2 and 3 need 4 cells. The check in the loop keeps
  // the indexing below inside the row; cells beyond these are ignored.
  const std::size_t needed =
      static_cast<std::size_t>(std::max({at.name, at.download_min, at.download_max})) + 1;
  std::unordered_map<std::string, int> seen;
  csv_record r;
  while (rows.next(r)) {
    if (r.cells.size() < needed) {
      out.add(file, r.line, 0,
              format("the row has %zu cells, fewer than the %zu that reach the columns used",
                     r.cells.size(), needed));
      continue;
    }
    node_rates n;
    n.name = trimmed(r.cells[at.name]);
    n.line = r.line;
    if (n.name.empty()) {
      // Indexes count from 0 and reported columns from 1.
      out.add(file, r.line, at.name + 1, format("%s is empty", header.cells[at.name].c_str()));
      continue;
    }
    if (auto [it, fresh] = seen.try_emplace(n.name, r.line); !fresh) {
      out.add(file, r.line, at.name + 1,
              format("node %s is given before, at line %d", quoted(n.name).c_str(), it->second));
      continue;
    }
    // Both places view cells of `header` and `r`, so they must be used before the next row is read
    // into `r`.
    const rate_place min{header.cells[at.download_min], r.cells[at.download_min], r.line,
                         at.download_min + 1};
    const rate_place max{header.cells[at.download_max], r.cells[at.download_max], r.line,
                         at.download_max + 1};
    if (!node_rates_of(file, min, max, n, out)) continue;
    nodes.push_back(std::move(n));
  }
  if (rows.failed()) out.add(file, rows.fault().line, rows.fault().column, rows.fault().message);
  return nodes;
}
