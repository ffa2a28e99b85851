/*
 * Turns the data rows of a CSV into circuits and checks them on the way. read_circuits looks up
 * each row's key: the first row of a key builds the circuit through first_row, a later one is
 * compared with it by same_as_first, and both add their prefixes to the circuit and to the flat
 * list `placed`. find_overlaps works on that flat list, so it has to run after the rows are read.
 * A bad cell or row is reported to `problems` and reading goes on, so one run can name many
 * faults.
 */
#include "circuits.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "cell_text.h"
#include "format.h"
#include "rate.h"

namespace {

// One row, with where its cells stand.
struct row_view {
  // The view only borrows these. `record` is refilled by the next read, so a view and the
  // string_views it hands out serve for one row; whatever has to last is copied into a
  // std::string.
  const std::string &file;
  const csv_record &record;
  const column_map &columns;
  problems &out;

  bool has(field f) const { return columns.of(f) >= 0; }
  // A column the layout lacks reads as an empty cell. The index into `cells` is not checked here:
  // read_circuits has already turned away rows too short for the columns used.
  std::string_view cell(field f) const {
    return has(f) ? std::string_view(record.cells[columns.of(f)]) : std::string_view();
  }
  void fault(field f, std::string message) const {
    // Messages count columns from 1; 0 marks a fault that belongs to no column.
    out.add(file, record.line, has(f) ? columns.of(f) + 1 : 0, std::move(message));
  }
};

// On false the fault is already reported and `kbit` still holds what the caller put there.
bool read_rate_cell(const row_view &row, field f, int &kbit) {
  const rate_reading r = read_rate(row.cell(f), row.columns.places);
  const char *unit = row.columns.places == mbps_places ? "Mbps" : "kbit/s";
  switch (r.verdict) {
    case rate_verdict::ok:
      kbit = r.kbit;
      return true;
    case rate_verdict::not_a_number:
      row.fault(f, format("%s %s is not a number of %s", row.columns.named(f).c_str(),
                          quoted(row.cell(f)).c_str(), unit));
      return false;
    case rate_verdict::too_large:
      row.fault(f, format("%s %s is above 2147483647 kbit/s", row.columns.named(f).c_str(),
                          quoted(row.cell(f)).c_str()));
      return false;
  }
  return false;
}

// A ceiling below its rate, and a rate tc would write as 0.
void check_rates(const row_view &row, const circuit &c) {
  // download_max needs no test of its own against least_rate: once the minimum is 8 or more, a
  // maximum that passes the next test is too.
  if (c.download_min < least_rate) {
    row.fault(field::download_min,
              format("%s %s is below %d kbit/s, which tc is given as \"rate 0kbps\" and refuses",
                     row.columns.named(field::download_min).c_str(),
                     quoted(row.cell(field::download_min)).c_str(), least_rate));
  }
  if (c.download_max < c.download_min) {
    row.fault(field::download_max,
              format("%s %s is below %s %s", row.columns.named(field::download_max).c_str(),
                     quoted(row.cell(field::download_max)).c_str(),
                     row.columns.named(field::download_min).c_str(),
                     quoted(row.cell(field::download_min)).c_str()));
  }
  // The upload side gives one message at most. A minimum of 5 with a maximum of 4 is told only
  // that the maximum is below the minimum; 5 with 6 gets the second message; 5 with 100 passes.
  if (c.upload_max < c.upload_min) {
    row.fault(field::upload_max,
              format("%s %s is below %s %s", row.columns.named(field::upload_max).c_str(),
                     quoted(row.cell(field::upload_max)).c_str(),
                     row.columns.named(field::upload_min).c_str(),
                     quoted(row.cell(field::upload_min)).c_str()));
  } else if (c.upload_max < least_rate) {
    row.fault(field::upload_max,
              format("%s %s is below %d kbit/s, which tc refuses as a police rate",
                     row.columns.named(field::upload_max).c_str(),
                     quoted(row.cell(field::upload_max)).c_str(), least_rate));
  }
}

circuit first_row(const row_view &row, std::string key, bool &rates_read) {
  circuit c;
  c.key = std::move(key);
  c.title = std::string(row.cell(field::name));
  c.parent = trimmed(row.cell(field::parent));
  c.sqm = trimmed(row.cell(field::sqm));
  c.id = trimmed(row.cell(field::id));
  c.line = row.record.line;
  rates_read = read_rate_cell(row, field::download_min, c.download_min);
  // `&=` rather than `&&`: all four cells are read even after a failure, so each bad rate in the
  // row gets its own message.
  rates_read &= read_rate_cell(row, field::download_max, c.download_max);
  rates_read &= read_rate_cell(row, field::upload_min, c.upload_min);
  rates_read &= read_rate_cell(row, field::upload_max, c.upload_max);
  // A rate that could not be read is still 0 in the circuit, and checking it would add a second,
  // misleading message about the same cell.
  if (rates_read) check_rates(row, c);
  return c;
}

// A later device of the circuit must say what the first said.
void same_as_first(const row_view &row, const circuit &c) {
  auto differ = [&](field f, const std::string &here, const std::string &first) {
    if (here == first) return;
    row.fault(f, format("circuit %s: %s %s here, but %s at line %d", quoted(c.key).c_str(),
                        row.columns.named(f).c_str(), quoted(here).c_str(), quoted(first).c_str(),
                        c.line));
  };
  differ(field::parent, std::string(trimmed(row.cell(field::parent))), c.parent);
  // In a client list the name comes from the key's column, so rows that meet here can differ in it
  // only by what trimmed() takes off. Comparing the untrimmed cells would refuse them for that.
  if (row.columns.layout == csv_layout::devices) {
    differ(field::name, std::string(row.cell(field::name)), c.title);
  }
  differ(field::sqm, std::string(trimmed(row.cell(field::sqm))), c.sqm);
  differ(field::id, std::string(trimmed(row.cell(field::id))), c.id);
  const std::pair<field, int> rates[] = {{field::download_min, c.download_min},
                                         {field::download_max, c.download_max},
                                         {field::upload_min, c.upload_min},
                                         {field::upload_max, c.upload_max}};
  // Rates are compared as kbit/s and not as text, so two spellings of one value agree. A cell that
  // cannot be read has had its message from read_rate_cell and is not compared.
  for (const auto &[f, first] : rates) {
    int here = 0;
    if (read_rate_cell(row, f, here) && here != first) {
      row.fault(f, format("circuit %s: %s %s (%d kbit/s) here, but %d kbit/s at line %d",
                          quoted(c.key).c_str(), row.columns.named(f).c_str(),
                          quoted(row.cell(f)).c_str(), here, first, c.line));
    }
  }
}

void add_prefixes(const row_view &row, field f, cell_families allowed, int index,
                  circuit_list &list) {
  if (!row.has(f)) return;
  for (const prefix_reading &r : read_prefixes(row.cell(f), allowed)) {
    // Set before the verdict is looked at, so that a circuit whose addresses were all refused is
    // not also reported as having no address.
    list.circuits[index].address_given = true;
    if (!r.ok) {
      row.fault(f, format("%s %s %s", row.columns.named(f).c_str(), quoted(r.piece).c_str(),
                          r.problem.c_str()));
      continue;
    }
    list.circuits[index].prefixes.push_back(r.value);
    // The prefix is kept twice: in its circuit, and here with its place for find_overlaps. The
    // circuit is named by index because `circuits` still grows, which would leave pointers into it
    // dangling.
    list.placed.push_back({r.value, index, row.record.line, row.columns.of(f) + 1});
  }
}

// `outer` covers `inner`; the later of the two places carries the message.
void overlap(const std::string &file, const circuit_list &list, const placed_prefix &outer,
             const placed_prefix &inner, problems &out) {
  const bool inner_later =
      inner.line > outer.line || (inner.line == outer.line && inner.column >= outer.column);
  const placed_prefix &at = inner_later ? inner : outer;
  const placed_prefix &first = inner_later ? outer : inner;
  const std::string where = format("at line %d (circuit %s)", first.line,
                                   quoted(list.circuits[first.circuit].key).c_str());
  if (outer.value == inner.value) {
    out.add(file, at.line, at.column,
            format("%s is given twice: also %s", at.value.text().c_str(), where.c_str()));
  } else {
    out.add(
        file, at.line, at.column,
        format("%s %s %s, given %s", at.value.text().c_str(),
               inner_later ? "lies inside" : "covers", first.value.text().c_str(), where.c_str()));
  }
}

}  // namespace

bool read_circuits(const std::string &file, csv_reader &rows, const column_map &columns,
                   circuit_list &list, problems &out) {
  std::unordered_map<std::string, int> by_key;
  std::size_t header_cells = 0;
  for (int index = 0; index < static_cast<int>(field::count); ++index) {
    // The highest index used, plus one; an absent column (-1) adds 0. If the last column used has
    // index 11, a row needs 12 cells, and a row that lacks only ignored columns after it still
    // passes.
    header_cells = std::max(header_cells, static_cast<std::size_t>(columns.at[index] + 1));
  }
  csv_record record;
  while (rows.next(record)) {
    if (record.cells.size() < header_cells) {
      out.add(file, record.line, 0,
              format("the row has %zu cells, fewer than the %zu that reach the columns used",
                     record.cells.size(), header_cells));
      continue;
    }
    const row_view row{file, record, columns, out};
    std::string key(trimmed(row.cell(field::key)));
    if (key.empty()) {
      row.fault(field::key, format("%s is empty", columns.named(field::key).c_str()));
      continue;
    }
    // The size before the push_back below is the index the new circuit will get: with three
    // circuits read, a fresh key maps to 3. The map copies `key`, so it can be moved from
    // afterwards.
    auto [it, fresh] = by_key.try_emplace(key, static_cast<int>(list.circuits.size()));
    if (fresh) {
      bool rates_read = false;
      list.circuits.push_back(first_row(row, std::move(key), rates_read));
    } else {
      same_as_first(row, list.circuits[it->second]);
    }
    // Each layout fills only some of these fields, and add_prefixes returns at once for a column
    // that is not there.
    add_prefixes(row, field::ipv4, cell_families::ipv4, it->second, list);
    add_prefixes(row, field::ipv6, cell_families::ipv6, it->second, list);
    add_prefixes(row, field::addresses, cell_families::both, it->second, list);
  }
  // next() also returns false when the reader fails, so the two ends are told apart here. True
  // from this function means only that the rows were read to the end; faults in them are in `out`.
  if (rows.failed()) {
    const csv_fault &f = rows.fault();
    out.add(file, f.line, f.column, f.message);
    return false;
  }
  for (const circuit &c : list.circuits) {
    // Refused addresses were said; a circuit without any is said here.
    if (!c.address_given) {
      out.add(file, c.line, 0,
              format("circuit %s has no address: no filter would take its traffic",
                     quoted(c.key).c_str()));
    }
  }
  return true;
}

void find_overlaps(const std::string &file, circuit_list &list, problems &out) {
  std::vector<placed_prefix> &all = list.placed;
  // Sorted by address and then length, a prefix is covered by one of the
  // earlier prefixes that cover each other in turn: a stack of them.
  std::stable_sort(all.begin(), all.end(), [](const placed_prefix &a, const placed_prefix &b) {
    // The sort is stable, so equal prefixes stay in reading order and each repeat is reported
    // against the one read just before it.
    return a.value < b.value;
  });
  // These point into `all`, which must not be sorted or grown while the loop runs.
  std::vector<const placed_prefix *> open;
  for (const placed_prefix &p : all) {
    while (!open.empty() && !open.back()->value.covers(p.value)) open.pop_back();
    if (!open.empty()) overlap(file, list, *open.back(), p, out);
    open.push_back(&p);
  }
}
