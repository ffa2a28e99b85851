// The tree a device really holds, set against the image of the tree a
// configuration makes (update_image.h): one walk over the kernel's records
// that names every difference in tc words and builds the kernel's tree as
// an image of the same kind, so that the update diff turns it into the
// file's tree (a repair) with no second copy of the rules. Where a kernel
// value is what the file's step makes, the kernel's image holds the file's
// step; elsewhere a step of the kernel's own values, which never equals
// the file's.
//
// The values compared are those tc writes for the plan's steps: rates in
// bytes per second, bursts as HTB buffer ticks (psched.h), the u32 keys
// of every clause (u32_match.h), handles, priorities, flowids, leaf
// queues. What a kernel cannot hold is taken as held: a kernel without u32
// marks keeps a mark clause as no key at all, and a kernel without the
// police action keeps no police rule (seen as an ingress list without any
// police action while the file has some), so neither is a difference.
#pragma once

#include <linux/pkt_sched.h>

#include <cstddef>
#include <string>
#include <vector>

#include "psched.h"
#include "tree.h"
#include "update_image.h"

struct kernel_view {
  const tc_tree &tree;
  const psched_clock &clock;
  // The device the redirects of an upload tree go to, 0 without.
  unsigned int ifb_ifindex = 0;
  // The HTB compared (its major), where it stands, and the list of the
  // police rules and redirects: the one HTB 1: at the root and the ingress
  // qdisc's list, or a shard's HTB on its mq class with clsact's ingress
  // list (compared with the first shard only, 0 for the others).
  unsigned int htb = 1;
  tc_handle htb_parent = TC_H_ROOT;
  tc_handle police_parent = 0xffff0000U;
};

struct tree_comparison {
  // The kernel's tree as an image, handles as the kernel has them: the
  // `from` of a repair.
  tree_image kernel;
  // One line each, without newline.
  std::vector<std::string> differences;
  // Classes, leaf queues, tables and u32 nodes on either side, and how
  // many of them differ.
  std::size_t parts = 0;
  std::size_t differing = 0;
  // The root qdisc is the HTB root 1: with the file's default class, the
  // ingress qdisc is there where the file has one, and each priority's
  // list has the table the file's handles name: else only a full apply
  // makes the file's tree.
  bool repairable = true;
  // The file's police rules, none of which the kernel holds.
  std::size_t police_not_held = 0;
};

// Compares the kernel's tree with `expected`. `label` leads every line
// (empty for the shaped device; the IFB's name and a blank for its tree).
void compare_tree(const kernel_view &k, const tree_image &expected, const std::string &label,
                  tree_comparison &out);

// What a sharded tree has beside its shards' HTBs: mq at the root,
// clsact, the steering program on clsact's egress, and no HTB on mq's
// classes past the last shard's. Each difference here leaves only a full
// apply.
void compare_shard_frame(const tc_tree &tree, unsigned int shards, tree_comparison &out);

// The text of a u32 handle as tc prints it: 800::802, 1:2:800, 800:.
std::string u32_handle_text(unsigned int table, unsigned int bucket, unsigned int node);
