// libFuzzer target: any bytes as a subscriber list (and, split at the
// first NUL, a nodes file). The reader must end at every input, and a list
// it takes must give a configuration whose every line is one the
// configuration reader can only read as the statement it was meant as: no
// line feed inside a comment, no name outside its bytes. And a list the
// reader takes comes back from --export as a list that imports as the same
// configuration.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "columns.h"
#include "csv_reader.h"
#include "export.h"
#include "import.h"
#include "names.h"

namespace {

void check_lines(const std::string &config) {
  std::string_view rest = config;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) std::abort();  // every line ends
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first);
    if (line.substr(0, 2) == "//") continue;
    for (const std::string_view word : {"class ", "client "}) {
      if (line.substr(0, word.size()) != word) continue;
      std::string_view name = line.substr(word.size());
      name = name.substr(0, name.find(' '));
      if (!name_as_written(name)) std::abort();
    }
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string csv = input.substr(0, nul);
  const std::string nodes = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  csv_reader rows(csv);
  csv_record r;
  std::size_t longest_cell = 0;
  column_map columns;
  std::string problem;
  const bool device_list = rows.next(r) && match_columns(r.cells, columns, problem) &&
                           columns.layout == csv_layout::devices;
  do {
    for (const std::string &cell : r.cells) longest_cell = std::max(longest_cell, cell.size());
  } while (rows.next(r));

  import_request request;
  request.csv_name = "fuzz.csv";
  request.nodes_name = "nodes.csv";
  request.tree.ids = request.writer.ids = true;
  request.tree.sqm = request.writer.sqm = true;
  const import_result result =
      run_import(request, csv, nul == std::string::npos ? nullptr : &nodes);
  if (result.ok) check_lines(result.config);

  // The comments keep the first longest_comment_cell bytes of a cell only.
  // A device list keeps its ids and queues as well, when they are asked (a
  // client list's ids come back as Circuit IDs, in their order).
  if (longest_cell > longest_comment_cell) return 0;
  for (const bool options : {false, true}) {
    if (options && !device_list) break;
    import_request plain;
    plain.csv_name = "fuzz.csv";
    plain.tree.ids = plain.writer.ids = options;
    plain.tree.sqm = plain.writer.sqm = options;
    const import_result first = run_import(plain, csv, nullptr);
    if (!first.ok) continue;
    const export_result back = export_devices("fuzz.conf", first.config);
    if (!back.ok) std::abort();
    const import_result again = run_import(plain, back.csv, nullptr);
    if (!again.ok || again.config != first.config) std::abort();
  }
  return 0;
}
