// The parts of a device's tree that a tc batch names, and a tree read
// again at those parts alone. The check after an update starts from the
// tree read just before it (snapshot.h): what the update's lines did not
// name was compared then, so only what they named is asked of the kernel
// again, one part per request, instead of dumping tens of thousands of
// qdiscs, classes and filters a second time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dump_socket.h"
#include "tree.h"

struct touched_filter {
  tc_handle parent = 0;
  std::uint16_t protocol = 0;  // host order; 0 when the line names none
  unsigned int prio = 0;
  std::uint32_t handle = 0;
  bool named = false;  // the line names the handle
  bool deleted = false;
};

struct touched_parts {
  std::vector<tc_handle> classes;
  // Class ids whose leaf queue a line adds, replaces or deletes, and the
  // handles those lines name.
  std::vector<tc_handle> leaves_of;
  std::vector<tc_handle> qdiscs;
  std::vector<touched_filter> filters;
  // A line this reading cannot place (a root or ingress qdisc, all of a
  // qdisc's filters, a line of another form): the tree is read whole.
  bool whole = false;
};

// The parts each device's lines name, by device name. Blank lines and
// comments name nothing.
std::map<std::string, touched_parts> touched_by_batch(std::string_view batch);

// `tree` (not indexed, as replayed) made what the kernel holds now at the
// parts `t` names: what it held there is dropped, and what the kernel
// answers for each part is added. Indexes the tree. False, naming it, for
// a failed exchange.
bool read_touched(dump_socket &s, int ifindex, const touched_parts &t, tc_tree &tree,
                  std::string &error);
