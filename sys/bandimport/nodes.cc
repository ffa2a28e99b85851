#include "nodes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "cell_text.h"
#include "circuits.h"
#include "columns.h"
#include "csv_reader.h"
#include "format.h"
#include "rate.h"

namespace {

bool rate_cell(const std::string &file, const csv_record &r, int column, const std::string &what,
               int &kbit, problems &out) {
  const rate_reading read = read_rate(r.cells[column], mbps_places);
  if (read.verdict == rate_verdict::ok) {
    kbit = read.kbit;
    return true;
  }
  out.add(file, r.line, column + 1,
          format(read.verdict == rate_verdict::too_large ? "%s %s is above 2147483647 kbit/s"
                                                         : "%s %s is not a number of Mbps",
                 what.c_str(), quoted(r.cells[column]).c_str()));
  return false;
}

}  // namespace

std::vector<node_rates> read_nodes(const std::string &file, const std::string &text,
                                   problems &out) {
  std::vector<node_rates> nodes;
  csv_reader rows(text);
  csv_record header;
  if (!rows.next(header)) {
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
      out.add(file, r.line, at.name + 1, format("%s is empty", header.cells[at.name].c_str()));
      continue;
    }
    if (auto [it, fresh] = seen.try_emplace(n.name, r.line); !fresh) {
      out.add(file, r.line, at.name + 1,
              format("node %s is given before, at line %d", quoted(n.name).c_str(), it->second));
      continue;
    }
    bool ok = rate_cell(file, r, at.download_min, header.cells[at.download_min], n.bandwidth, out);
    ok &= rate_cell(file, r, at.download_max, header.cells[at.download_max], n.limit, out);
    if (!ok) continue;
    if (n.bandwidth < least_rate) {
      out.add(file, r.line, at.download_min + 1,
              format("%s %s is below %d kbit/s, which tc is given as \"rate 0kbps\" and refuses",
                     header.cells[at.download_min].c_str(),
                     quoted(r.cells[at.download_min]).c_str(), least_rate));
    } else if (n.limit < n.bandwidth) {
      out.add(
          file, r.line, at.download_max + 1,
          format("%s %s is below %s %s", header.cells[at.download_max].c_str(),
                 quoted(r.cells[at.download_max]).c_str(), header.cells[at.download_min].c_str(),
                 quoted(r.cells[at.download_min]).c_str()));
    }
    nodes.push_back(std::move(n));
  }
  if (rows.failed()) out.add(file, rows.fault().line, rows.fault().column, rows.fault().message);
  return nodes;
}
