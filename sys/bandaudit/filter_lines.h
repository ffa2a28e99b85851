// The u32 filters bandgen writes for one client, one per line, in its order:
// the plan's filter steps for the client, each read as tc reads the text
// bandgen writes for it. CHECK counts them and looks for lines that
// earlier ones leave nothing to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "entry.h"
#include "ip6_entry.h"
#include "lists.h"
#include "plan.h"

// A port a line has no clause for.
inline constexpr std::int32_t no_match = -1;

struct filter_line {
  address_block dst;  // mask 0: any destination
  address_block src;
  // An IPv6 line (its entries are IPv6 ones) matches dst6 and src6 instead,
  // and only IPv6 packets: lines of the two versions never take each
  // other's packets.
  bool ipv6 = false;
  ip6_prefix dst6{{}, 0};  // length 0: any destination
  ip6_prefix src6{{}, 0};
  std::int32_t dport = no_match;
  std::int32_t sport = no_match;
  std::int32_t mark = 0;              // 0: no mark clause
  bool accepted = true;               // tc takes the line
  std::int32_t dst_entry = no_entry;  // the entries it was written from
  std::int32_t src_entry = no_entry;
  unsigned int flowid_minor = 0;  // the step's class
};

// One client's lines on the HTB root and its police rules on the ingress
// qdisc, planned by the plan. The storage is kept from client to client.
class client_filter_lines {
 public:
  // Replaces the lines with those of `client`, whose class is 1:`minor`.
  void plan(const q_client &client, unsigned int minor);

  const std::vector<filter_line> &lines() const { return lines_; }
  std::size_t ipv6_lines() const { return ipv6_lines_; }
  std::size_t police() const { return police_; }
  std::size_t ipv6_police() const { return ipv6_police_; }

 private:
  // tc's reading of an entry's address clause. A client's lines repeat an
  // entry's address once per port and per partner, so each entry's text is
  // read once for the client: where it lies (in the plan's split of that
  // entry) tells that it is the same text.
  struct address_reading {
    std::string_view text;
    bool accepted = false;
    address_block block;
    ip6_prefix block6;
  };

  void add(const filter_step &step);  // the line tc makes of it
  static void read(std::string_view text, bool ipv6, address_reading &into);

  client_entries entries_;
  std::vector<filter_line> lines_;
  std::size_t ipv6_lines_ = 0, police_ = 0, ipv6_police_ = 0;
  std::vector<address_reading> dst_read_, src_read_;  // by entry, for this client
};

// tc refuses "match mark N 0xffff" when N has bits outside the mask.
inline constexpr int largest_mark = 65535;
