// The parts of the hashed layout's table and link commands that the script
// and the batch form write alike.
#pragma once

#include "plan.h"

// The list a u32 command goes to: the HTB root's or the ingress qdisc's.
inline const char *u32_parent(bool ingress) { return ingress ? "ffff:" : "1:0"; }

// The protocol word of a table or link command.
inline const char *u32_protocol(ip_protocol p) { return p == ip_protocol::ipv6 ? "ipv6" : "ip"; }

struct link_text {
  explicit link_text(const u32_link_step &l);
  // " ht T:B:" when the link sits in a hash table, empty in a root list.
  char ht[24];
  // "ip dst 10.16.0.0/16" (IPv6: "ip6 dst 2001:db8::/32"), or
  // "u32 0 0 at 0" for a link that every packet takes.
  char match[64];
  // The hash key's mask, "0x0000ff00".
  char mask[12];
};
