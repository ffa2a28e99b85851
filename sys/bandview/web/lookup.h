// The FINDIP lookup as the web view answers it: the index of the lists'
// entries and the record each client stands at in the walk of the
// records. Made from the lists as they stand and never reading them
// again, so that a snapshot carries the one made from the configuration
// its records come from, and a configuration read again (--follow) has
// its own from the next snapshot on.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lookup_index.h"

class web_lookup {
 public:
  web_lookup();
  web_lookup(const web_lookup &) = delete;
  web_lookup &operator=(const web_lookup &) = delete;

  // The records of the clients whose entries take `ip`, each once, in the
  // order bandaudit FINDIP reports them. False when `ip` is not an IPv4 or
  // IPv6 address.
  bool records_taking(const std::string &ip, std::vector<std::uint32_t> &records) const;

 private:
  lookup_index index_;
  // The index's owners are keys here alone: the lists they point into may
  // be gone once the configuration is read again.
  std::unordered_map<const q_client *, std::uint32_t> record_of_;
};
