/*
 * Turns a CSV device list, with an optional nodes file, into a tree of classes and clients, and
 * run_import() writes that tree as a configuration. The steps share one collection of faults. The
 * header and the nodes must be free of faults before circuits are read, and a tree is handed out
 * only if no step added one.
 */
#include "import.h"

#include "cell_text.h"
#include "circuits.h"
#include "columns.h"
#include "csv_reader.h"
#include "format.h"
#include "nodes.h"
#include "problems.h"

namespace {

constexpr const char *reworded_note = "%s:%d:%d: note: %s %s is written as %s\n";

std::string notes(const import_request &request, const column_map &columns, const shape &tree) {
  std::string out;
  for (const class_shape &k : tree.classes) {
    for (const client_shape &c : k.clients) {
      // Blanks around the title alone are not worth a note.
      if (trimmed(c.title) == c.name) continue;
      out += format(reworded_note, request.csv_name.c_str(), c.line, columns.of(field::name) + 1,
                    columns.named(field::name).c_str(), quoted(c.title).c_str(), c.name.c_str());
    }
  }
  return out;
}

}  // namespace

import_result import_tree(const import_request &request, const std::string &csv_text,
                          const std::string *nodes_text) {
  import_result result;
  problems faults;
  const std::string &file = request.csv_name;
  csv_reader rows(csv_text);
  csv_record header;
  column_map columns;
  std::string problem;
  // next() is false for a fault and for a text without records; blank lines alone also count as
  // empty.
  if (!rows.next(header)) {
    if (rows.failed())
      faults.add(file, rows.fault().line, rows.fault().column, rows.fault().message);
    else
      faults.add(file, 1, 0, "no header: the file is empty");
  } else if (!match_columns(header.cells, columns, problem)) {
    faults.add(file, header.line, 0, problem);
  }
  std::vector<node_rates> nodes;
  // Read even after a bad header, so that one run reports the faults of both files.
  if (nodes_text) nodes = read_nodes(request.nodes_name, *nodes_text, faults);
  if (!faults.empty()) {
    result.messages = faults.text();
    result.errors = faults.size();
    return result;
  }
  circuit_list list;
  // The reader already stands past the header, so the records left are the circuits.
  read_circuits(file, rows, columns, list, faults);
  find_overlaps(file, list, faults);
  list.placed = {};
  // A null pointer means no nodes file was given, which differs from a file that yielded no nodes.
  shape tree = build_tree(file, columns, list, nodes_text ? &nodes : nullptr, request.nodes_name,
                          request.tree, faults);
  result.errors = faults.size();
  if (!faults.empty()) {
    result.messages = faults.text();
    return result;
  }
  result.ok = true;
  // On success the messages hold notes at most, never errors.
  if (request.verbose) result.messages = notes(request, columns, tree);
  result.tree = std::move(tree);
  return result;
}

import_result run_import(const import_request &request, const std::string &csv_text,
                         const std::string *nodes_text) {
  import_result result = import_tree(request, csv_text, nodes_text);
  if (result.ok) result.config = write_config(result.tree, request.writer);
  return result;
}
