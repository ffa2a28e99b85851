// The parent nodes' rates, from a CSV of its own (see columns.h) or a
// JSON object of nodes by name, each an object of the same rates:
//   {"Tower North": {"Download Min Mbps": 500, "Download Max Mbps": 1000}}
// (a file whose first character is '{' or '[' is JSON). Each node becomes a
// class with the node's download min as bandwidth and max as limit.
#pragma once

#include <string>
#include <vector>

#include "problems.h"

struct node_rates {
  std::string name;              // as written, trimmed
  int bandwidth = 0, limit = 0;  // kbit/s
  int line = 0;
};

// Reads `text`, the contents of `file`; faults go to `out`.
std::vector<node_rates> read_nodes(const std::string &file, const std::string &text, problems &out);
