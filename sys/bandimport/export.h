// The reverse of the import, for audits: the clients of a configuration
// written back as a device list, one row per circuit, so that the list
// imported again gives the same circuits, rates and addresses.
//
// The configuration is read by the project's reader; what the device list
// holds beyond it comes from the comments the import writes: the circuit
// id and name on the line before the client, the node as written on the
// line before a reworded class, the upload min after the upload. A client
// without them (a configuration written by hand) is its own circuit id and
// name, its class its node, its upload both min and max.
#pragma once

#include <string>

struct export_result {
  bool ok = false;
  std::string csv;       // empty unless ok
  std::string messages;  // the errors, "FILE:LINE: error: ..." one a line
  std::size_t errors = 0;
};

// `text` is the configuration, named `file` in messages. A client the
// device list cannot describe (src entries, ports, a mark, no upload, an
// entry the import would refuse, a circuit id that another client has) is
// an error, and nothing is written.
export_result export_devices(const std::string &file, const std::string &text);
