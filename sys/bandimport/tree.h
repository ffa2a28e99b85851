// The configuration to write, as values: the default class, one class per
// parent node and one client per circuit, each with the names the reader
// takes. Classes stand in the order of their names and clients in the
// order of their keys, whatever the order of the rows, so that the same
// subscribers always give the same file and a changed row changes its
// client alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "address.h"
#include "circuits.h"
#include "columns.h"
#include "nodes.h"
#include "problems.h"

struct client_shape {
  std::string name;
  std::string key;                           // the circuit id, for the comment
  std::string title;                         // the circuit name, for the comment
  int bandwidth = 0, limit = 0, upload = 0;  // kbit/s
  // The upload min when below the upload: the configuration shapes the
  // max alone, and keeps the min in a comment for --export.
  std::optional<int> upload_min;
  std::vector<prefix> entries;  // sorted: IPv4 first
  int id = 0;                   // written with --ids
  std::string que;              // written with --sqm
  int line = 0;                 // the circuit's first row
};

struct class_shape {
  std::string name;
  int bandwidth = 0, limit = 0;
  std::vector<client_shape> clients;
  std::string node;  // the parent node as written, for the comment when reworded
};

struct shape {
  int default_bandwidth = 0;
  std::vector<class_shape> classes;
};

struct tree_options {
  int default_bandwidth = 10000;       // kbit/s
  std::optional<int> class_bandwidth;  // every class, without a nodes file
  std::optional<int> class_limit;
  bool name_with_id = false;  // client names NAME-ID
  bool ids = false;           // each client needs a stable id
  bool sqm = false;           // each client takes its sqm cell as que
};

// The longest name written; a longer one is refused (the reader takes
// longer ones, bandview's screen does not).
inline constexpr std::size_t longest_name = 255;

// Builds the tree from the merged circuits and, when a nodes file was
// read, its nodes (`nodes` null otherwise); every fault goes to `out`
// against `file` (the CSV) or the nodes file. The circuits' ids, names and
// addresses are moved into the tree.
shape build_tree(const std::string &file, const column_map &columns, circuit_list &list,
                 const std::vector<node_rates> *nodes, const std::string &nodes_file,
                 const tree_options &options, problems &out);

// Circuit ids in the order people read them: all-digit ids by their
// value, before any other id, which go in byte order.
bool key_before(const std::string &a, const std::string &b);
