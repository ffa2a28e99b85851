// Rows into circuits: the rows of one circuit (its devices) merged into
// one client, with every address of every device. A circuit's devices
// repeat its name, parent node, rates and queue; rows that disagree on one
// of them are an error, not a guess at which row is right.
#pragma once

#include <string>
#include <vector>

#include "address.h"
#include "columns.h"
#include "csv_reader.h"
#include "problems.h"

struct circuit {
  std::string key;     // the Circuit ID (our layout: the name), trimmed
  std::string title;   // the Circuit Name as written, for the comment
  std::string parent;  // the Parent Node (our layout: the class), trimmed
  int download_min = 0, download_max = 0, upload_min = 0, upload_max = 0;  // kbit/s
  std::string sqm;                                                         // the sqm cell, trimmed
  std::string id;  // our layout's id cell, trimmed
  std::vector<prefix> prefixes;
  bool address_given = false;  // an address cell held something, even refused
  int line = 0;                // its first row
};

// Where each address came from, for the message about a duplicate.
struct placed_prefix {
  prefix value;
  int circuit;
  int line;
  int column;
};

struct circuit_list {
  std::vector<circuit> circuits;  // in the order of their first rows
  std::vector<placed_prefix> placed;
};

// A rate below this is written "rate 0kbps" (kbit/s divided by 8), which
// tc refuses.
inline constexpr int least_rate = 8;

// Reads every row after the header into circuits; faults go to `out` as
// FILE:LINE:COLUMN. Returns false when the CSV itself cannot be read on.
bool read_circuits(const std::string &file, csv_reader &rows, const column_map &columns,
                   circuit_list &list, problems &out);

// The same address (or one inside another's prefix) in two places: the
// filters of the first would take the second's packets, and bandgen's
// reload would fail on the duplicate. Each is named at the later place.
void find_overlaps(const std::string &file, circuit_list &list, problems &out);
