// What each entry of a client takes in the kernel: the destination (or
// source) addresses of the packets that the filter lines bandgen writes
// from that entry send to the client. A line that tc refuses takes nothing;
// a wildcard address in a line that also matches a port takes any address.
#pragma once

#include <string>
#include <vector>

#include "entry.h"
#include "ip6_entry.h"
#include "lists.h"

// An IPv6 entry's lines are IPv6 filters: they take IPv6 packets alone, and
// an IPv4 entry's take IPv4 packets alone.
struct entry_reach {
  enum class kind { nothing, block, any, block6, any6 };
  kind what = kind::nothing;
  address_block block;  // for kind::block
  ip6_prefix block6;    // for kind::block6

  bool contains(std::uint32_t host_order) const {
    return what == kind::any || (what == kind::block && block.contains(host_order));
  }
  bool contains(const std::array<std::uint8_t, 16> &address) const {
    return what == kind::any6 || (what == kind::block6 && block6.contains(address));
  }
};

// One entry of each of the client's tables, in table order.
struct client_reach {
  std::vector<entry_reach> src;
  std::vector<entry_reach> dst;
};

// Fills `out` (its vectors keep their storage from one client to the next).
void reach_of(const q_client &client, client_reach &out);
client_reach reach_of(const q_client &client);
