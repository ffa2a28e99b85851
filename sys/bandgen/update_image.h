// What a fresh apply of one configuration leaves on the device, as the
// update compares it: every class by its minor, every leaf queue, and the
// two u32 lists (the HTB root's filters, the ingress police rules) in the
// order the kernel keeps them, each entry with the batch line that adds it.
// Kept in memory for both configurations at once; a line per class, queue
// and filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plan.h"

struct class_image {
  bool present = false;
  unsigned int parent = 0;  // 0 for the root class, whose parent is 1:
  int prio = 0;
  unsigned int children = 0;
  std::string line;  // "class add ..."
};

struct leaf_image {
  std::string que;   // empty: no leaf queue of bandgen's on this class
  std::string line;  // "qdisc add ..."
};

// One u32 node. The handle is the one a fresh apply gives: the layout's
// own where it chooses one, else the kernel's (node ids from 0x800 in
// order within each priority, the priority's list table as root_image
// says).
struct filter_image {
  std::size_t seq = 0;  // the order of the fresh apply's lines in its list
  unsigned int prio = 0;
  unsigned int table = 0;
  unsigned int bucket = 0;
  unsigned int node = 0;
  // The layout gave the handle; without it the kernel chose one.
  bool explicit_handle = false;
  unsigned int flowid_minor = 0;  // 0 for police rules and links
  unsigned int link_target = 0;   // a link's table, else 0
  std::string line;               // "filter add ... handle T:B:N u32 ..."

  // "filter add ... prio P handle T:B:N u32": how the node is named.
  std::string_view head() const;
  // The clauses and the action: what u32 keeps of a node on a change.
  std::string_view matches() const;
  // The match clauses alone, without the flowid.
  std::string_view matches_without_flowid() const;
  // The line without its handle, as a fresh apply writes it.
  std::string line_without_handle() const;
};

// A hash table of the hashed layout.
struct table_image {
  std::size_t seq = 0;
  unsigned int prio = 0;
  unsigned int table = 0;
  std::string line;  // "filter add ... handle T: u32 divisor D"
};

// The kernel names each priority's root list itself, one table id per
// qdisc: 800: for the first priority made, then 801:, 802: in the order
// they are made (and a freed id is not given again soon). A fresh apply
// makes them in the order its lines first name them.
struct root_image {
  unsigned int prio = 0;
  unsigned int table = 0;
};

struct tree_image {
  std::vector<class_image> classes;  // by minor; the root class is minor 1
  std::vector<leaf_image> leaves;    // by minor
  // Each u32 list in the order a fresh apply adds it; the hashed layout's
  // links among the filters, its tables apart.
  std::vector<filter_image> filters;
  std::vector<filter_image> police;
  std::vector<table_image> filter_tables;
  std::vector<table_image> police_tables;
  // Each list's priorities in the order a fresh apply makes them.
  std::vector<root_image> filter_roots;
  std::vector<root_image> police_roots;
};

// One u32 list as a fresh apply leaves it, built line by line in the
// order the apply writes them: the order numbers of its lines, the root
// list the kernel names for each priority (in `roots`), and the handle the
// kernel gives a node whose handle the layout leaves to it.
class fresh_list {
 public:
  explicit fresh_list(std::vector<root_image> &roots) : roots_(roots) {}
  // The order number of a line that is not a node (a hash table).
  std::size_t next_seq() { return seq_++; }
  // Names the priority's root list, if this is the first line to need it.
  void name_root(unsigned int prio) { ids_of(prio); }
  // The node's image; where the layout leaves the handle to the kernel,
  // the kernel's choice is written into `p` too, so that its line names it.
  filter_image place(u32_place &p);

 private:
  struct prio_ids {
    unsigned int table = 0;
    unsigned int last_node = 0;
  };
  prio_ids &ids_of(unsigned int prio);

  std::vector<root_image> &roots_;
  std::unordered_map<unsigned int, prio_ids> prios_;
  std::size_t seq_ = 0;
};

// The record of `minor` in a vector kept by minor, made when missing.
template <typename T>
T &by_minor(std::vector<T> &v, unsigned int minor) {
  if (v.size() <= minor) v.resize(minor + 1);
  return v[minor];
}

// The image of the lists as they stand, for device `dev`, in the default
// layout or (`hashed`) in u32 hash tables.
tree_image image_of_lists(const char *dev, const plan_arguments &args, bool hashed = false);
// The same, and with args.upload_ifb that of its IFB device's tree, from
// one walk of the plan.
void images_of_lists(const char *dev, const plan_arguments &args, bool hashed, tree_image &device,
                     tree_image &ifb);
