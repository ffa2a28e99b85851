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
  shape tree;            // empty unless ok
  std::string config;    // run_import's text of the tree; empty unless ok
  std::string messages;  // the errors (or with verbose the notes), one a line
  std::size_t errors = 0;
};

// The import up to the tree, which the program writes straight to its
// output (write_config with a sink) rather than as one string.
import_result import_tree(const import_request &request, const std::string &csv_text,
                          const std::string *nodes_text);

// import_tree, then the tree's text into `config`.
import_result run_import(const import_request &request, const std::string &csv_text,
                         const std::string *nodes_text);
