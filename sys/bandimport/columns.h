// The columns of a CSV, found by their header names (case, blanks and '_'
// do not matter: "Download Min Mbps", "download_min_mbps"); columns of
// other names are ignored, so a billing export may carry more.
//
// Two layouts. The one ISPs export, a row per device:
//   Circuit ID, Circuit Name, Device ID, Device Name, Parent Node, MAC,
//   IPv4, IPv6, Download Min Mbps, Upload Min Mbps, Download Max Mbps,
//   Upload Max Mbps, Comment [, sqm]
// of which Device ID, Device Name, MAC and Comment are not used. Ours, a
// row per client, rates in kbit/s:
//   name, class, download rate, download ceil, upload rate, upload ceil,
//   addresses [, id] [, sqm]
#pragma once

#include <string>
#include <vector>

enum class csv_layout { devices, clients };

// What a row means, whatever the layout calls it.
enum class field {
  key,  // what merges rows into one client: the circuit id, our name
  name,
  parent,
  ipv4,
  ipv6,
  addresses,
  download_min,
  download_max,
  upload_min,
  upload_max,
  id,
  sqm,
  count
};

struct column_map {
  csv_layout layout = csv_layout::devices;
  int places = 0;  // the decimal places of the layout's unit (rate.h)
  // The cell index of each field, -1 for a column the layout lacks or the
  // CSV leaves out.
  int at[static_cast<int>(field::count)];
  // The header's name of each field, for messages.
  std::string header[static_cast<int>(field::count)];

  int of(field f) const { return at[static_cast<int>(f)]; }
  const std::string &named(field f) const { return header[static_cast<int>(f)]; }
};

// Finds the layout and its columns in the header; on failure says why in
// `problem` (a column missing, a name given twice).
bool match_columns(const std::vector<std::string> &header, column_map &out, std::string &problem);

// Header names of one CSV of nodes: name and download rates in Mbps,
//   Node, Download Min Mbps, Download Max Mbps
// ("Parent Node" or "name" may stand for Node).
struct node_columns {
  int name = -1, download_min = -1, download_max = -1;
};
bool match_node_columns(const std::vector<std::string> &header, node_columns &out,
                        std::string &problem);

// The same rates as the members of a node in a JSON nodes file (the name
// is the node's key there).
bool match_rate_members(const std::vector<std::string> &members, node_columns &out,
                        std::string &problem);
