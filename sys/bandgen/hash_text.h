// The parts of the hashed layout's table and link commands that the script
// and the batch form write alike.
#pragma once

#include "plan.h"

// The list a u32 command goes to: the HTB root's or the ingress qdisc's.
inline const char *u32_parent(bool ingress) { return ingress ? "ffff:" : "1:0"; }

// The same with shards: an HTB's list is that of its own handle, and the
// ingress list is clsact's (`clsact`), which tc names ffff:fff2.
struct u32_parent_text {
  u32_parent_text(bool ingress, bool clsact, unsigned int qdisc);
  char text[16];
};

// The protocol word of a table or link command.
inline const char *u32_protocol(ip_protocol p) {
  return p == ip_protocol::ipv6 ? "ipv6" : p == ip_protocol::arp ? "arp" : "ip";
}

// Whether the layout or an update names the node's handle or table,
// rather than leaving them to the kernel.
inline bool placed(const u32_place &p) {
  return p.table || p.bucket || p.node || p.ht_table || p.ht_bucket;
}

// The words that place a u32 node where the layout or an update names it:
// " handle T:B:N" and " ht T:B:", each empty when not given.
struct place_text {
  explicit place_text(const u32_place &p);
  char handle[32];
  char ht[24];
};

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
