// One import from texts already read: the CSV (and the nodes CSV) in, the
// configuration and the messages out. Nothing is printed here, so the
// program prints the configuration only when the whole of it is right,
// and tests run the import on strings.
#pragma once

#include <string>

#include "config_writer.h"
#include "tree.h"

struct import_request {
  std::string csv_name;    // for messages
  std::string nodes_name;  // empty: no nodes file
  tree_options tree;
  writer_options writer;
  bool verbose = false;  // a note for each name reworded
};

struct import_result {
  bool ok = false;
  std::string config;    // empty unless ok
  std::string messages;  // the errors (or with verbose the notes), one a line
  std::size_t errors = 0;
};

import_result run_import(const import_request &request, const std::string &csv_text,
                         const std::string *nodes_text);
