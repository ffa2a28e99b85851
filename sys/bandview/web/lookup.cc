#include "lookup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

web_lookup::web_lookup() {
  // The walk of the records puts each class before its clients, so a
  // client's record is its place in that walk.
  std::uint32_t at = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    ++at;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      record_of_.emplace(c, at++);
    }
  }
}

bool web_lookup::records_taking(const std::string &ip, std::vector<std::uint32_t> &records) const {
  std::vector<std::uint32_t> found;
  in_addr v4{};
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    index_.matches(ntohl(v4.s_addr), found);
  } else if (inet_pton(AF_INET6, ip.c_str(), v6.data()) == 1) {
    index_.matches(v6, found);
  } else {
    return false;
  }
  records.clear();
  for (std::uint32_t position : found) {
    const auto at = record_of_.find(index_.owner_of(position).c);
    if (at != record_of_.end() &&
        std::find(records.begin(), records.end(), at->second) == records.end()) {
      records.push_back(at->second);
    }
  }
  return true;
}
