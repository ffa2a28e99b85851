// The u32 filters bandgen writes for one client, one per line, in its order
// and by its rules: which destination and source entries, ports and mark
// each line matches, and whether tc takes the line at all. CHECK counts
// them and looks for lines that earlier ones leave nothing to.
//
// These rules are bandgen's (its filters.cc); they belong in the plan of tc
// steps that both programs can share once that exists.
#pragma once

#include <cstdint>
#include <vector>

#include "entry.h"
#include "ip6_entry.h"
#include "lists.h"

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
  std::int32_t dst_entry = no_match;  // the entries it was written from
  std::int32_t src_entry = no_match;
};

// Replaces `out` with the client's lines on the HTB root. Only entries of
// one IP version pair up in a client with both kinds of entries.
void filter_lines_of(const q_client &client, std::vector<filter_line> &out);

// The client's police lines on the ingress qdisc: one per destination
// entry of a client with an upload limit and no source entries; the IPv6
// ones of them in `ipv6` when given.
std::size_t police_lines_of(const q_client &client, std::size_t *ipv6 = nullptr);

// tc refuses "match mark N 0xffff" when N has bits outside the mask.
inline constexpr int largest_mark = 65535;
