// The tc batch between two trees: the commands that turn a device that
// holds `from` (as a fresh apply left it) into exactly `to`, without
// deleting the root qdisc, touching only what differs.
//
// Order, so that the kernel accepts every line and traffic that the change
// does not concern keeps its class:
//   1. classes that stay under the same parent: `class change` where the
//      rates, burst or priority differ; leaf queues whose que differs are
//      replaced (deleted and added when the queueing discipline changes);
//   2. filters still bound to a class that goes or moves to another parent
//      are deleted (the kernel refuses to delete a class in use);
//   3. those classes are deleted, clients before their classes;
//   4. new classes are added (classes before clients), each with its leaf;
//   5. the filters that differ are rewritten in place, keeping each handle
//      the fresh apply gives: a node whose match is unchanged and whose
//      class changed is replaced at once; otherwise it is deleted and added
//      again. The IPv4 and the IPv6 nodes are two lists apart. When a list
//      grows, the new nodes at its end come first and the rest is
//      rewritten from the end backwards; when it shrinks, from the front,
//      and the nodes past its new end go last. Either way a node is only
//      deleted once its match stands again earlier in the list, so a
//      packet of a client whose filters only moved never falls through;
//   6. the same for the ingress police rules.
// In the hashed layout every node and table has the handle the layout
// gives it, so step 5 goes by handle instead of by position: tables that
// are new first, then nodes at new handles, then nodes whose handle stays
// and whose step differs, then nodes and tables that go.
// A list whose priorities the kernel would name otherwise than a fresh
// apply (a priority goes, or one is made out of turn), or most of whose
// filters go with their classes, is deleted whole and added again
// instead, in step 2 when classes go, else in step 5.
#pragma once

#include <cstdio>
#include <vector>

#include "update_image.h"

// What an update touches, for the summary an apply shows before it runs.
// A node deleted and added again at its handle, or replaced, is changed;
// a list or table deleted whole counts its nodes as deleted and the ones
// it gets back as added, and is rebuilt: until it stands again, the
// packets of every client in it meet the default class.
struct update_counts {
  unsigned long classes_changed = 0;
  unsigned long classes_deleted = 0;
  unsigned long classes_added = 0;
  unsigned long leaves_changed = 0;
  unsigned long filters_added = 0;  // u32 nodes: filters, police rules, links
  unsigned long filters_changed = 0;
  unsigned long filters_deleted = 0;
  unsigned long tables_added = 0;  // the hashed layout's tables
  unsigned long tables_deleted = 0;
  unsigned long rebuilt = 0;  // lists and tables deleted whole and made again
  unsigned long lines = 0;

  // A sharded tree's counts are its shards' summed.
  update_counts &operator+=(const update_counts &o);
};

// A sharded tree is updated shard by shard, and a class that moves from
// one shard's HTB to another's keeps its minor, and so its leaf queue's
// handle, which is the device's one name for that qdisc: the new shard's
// class is added at once (HTB gives it a default fifo of its own), but
// its leaf only once the old shard's class, and with it the old leaf, is
// gone. `elsewhere` (by minor) names the leaves that the kernel holds in
// another shard; their adds wait in `deferred`.
struct shard_moves {
  std::vector<bool> elsewhere;
  std::vector<qdisc_step> deferred;
  bool held_elsewhere(unsigned int minor) const;
};

// The lines go through the batch renderer, for device `dev` or its IFB
// device as the images' tree says.
update_counts write_update_batch(FILE *out, const char *dev, const tree_image &from,
                                 const tree_image &to, shard_moves *moves = nullptr);
// The leaves that waited, after every shard's batch.
update_counts write_moved_leaves(FILE *out, const char *dev, const shard_moves &moves);
// The batch between two trees of as many HTBs (one, or one per shard, in
// the shards' order): each HTB's update in turn, then the leaves of the
// classes that moved between them.
update_counts write_shards_update(FILE *out, const char *dev,
                                  const std::vector<const tree_image *> &from,
                                  const std::vector<const tree_image *> &to);
