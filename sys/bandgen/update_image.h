// What a fresh apply of one configuration leaves on one tree (the device's
// or its IFB's), as the update compares it: every class by its minor,
// every leaf queue, and the two u32 lists (the HTB root's filters, the
// ingress police rules) in the order the kernel keeps them, each entry
// with the plan step that adds it. Kept in memory for both configurations
// at once; a step per class, queue and filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plan.h"

// The text that an image's steps point into (addresses, prefixes, leaf
// queues): copied once when the step is recorded and never moved, so that
// the steps stay plain values once the plan walk that made them is over.
class text_store {
 public:
  std::string_view keep(std::string_view text);

 private:
  static constexpr std::size_t block_size = 1 << 16;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char *next_ = nullptr;
  std::size_t left_ = 0;
  // Neighbouring steps often name the same text (an entry's ports, a
  // class's queue): it is kept once.
  std::string_view last_;
};

struct class_image {
  bool present = false;
  unsigned int children = 0;
  class_step step{class_kind::root};
};

// Whether a class stays as it is: its parent, rates, burst and priority.
bool same_class(const class_step &a, const class_step &b);

struct leaf_image {
  // que empty: no leaf queue of bandgen's on this class
  qdisc_step step{qdisc_op::add_leaf};
};

// A u32 node's step: a filter, a police rule, the hashed layout's link,
// or the redirect of the device's ingress to the IFB.
using u32_node = std::variant<filter_step, police_step, u32_link_step, upload_step>;

// One u32 node. The handle is the one a fresh apply gives: the layout's
// own where it chooses one, else the kernel's (node ids from 0x800 in
// order within each priority, the priority's list table as root_image
// says); the step's place names it.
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
  u32_node step;
  // A node of the kernel's tree whose match or action is none that
  // bandgen writes: never the same as a node of a configuration.
  bool foreign = false;

  // The node's place, which names its handle.
  const u32_place &place() const;
  // The same node at `p`.
  u32_node at(const u32_place &p) const;
};

// Whether two nodes at one handle are the same (their match, action and
// class), and whether two filters have the same match, which u32 keeps of
// a node on a change. The filter rule only shapes the script's blanks.
bool same_node(const filter_image &a, const filter_image &b);
bool same_match(const filter_image &a, const filter_image &b);

// A hash table of the hashed layout.
struct table_image {
  std::size_t seq = 0;
  unsigned int prio = 0;
  unsigned int table = 0;
  u32_table_step step;
};

bool same_table(const u32_table_step &a, const u32_table_step &b);

// The kernel names each priority's root list itself, one table id per
// qdisc: 800: for the first priority made, then 801:, 802: in the order
// they are made (and a freed id is not given again soon). A fresh apply
// makes them in the order its lines first name them.
struct root_image {
  unsigned int prio = 0;
  unsigned int table = 0;
};

struct tree_image {
  target_tree tree = target_tree::device;
  // The HTB the tree is: 1:, or one shard's (shards.h), whose image holds
  // that HTB's classes, leaves and filters; the police rules and the
  // redirects to the IFB, which clsact's one ingress list holds
  // (`clsact`), stand in the first shard's image.
  unsigned int major = 1;
  bool clsact = false;
  // The HTB root's default class, and whether the tree has the ingress
  // qdisc (the device's, not the IFB's).
  unsigned int default_minor = 0;
  bool ingress = false;
  // What the steps below point into.
  text_store text;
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
  // The node's image, added to `list`; where the layout leaves the handle
  // to the kernel, the kernel's choice is written into `p` too, so that
  // its step names it.
  filter_image &place(u32_place &p, std::vector<filter_image> &list);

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

// The image of the device's tree of the lists as they stand, in the
// default layout or (`hashed`) in u32 hash tables.
tree_image image_of_lists(const plan_arguments &args, bool hashed = false);
// The same, and with args.upload_ifb that of its IFB device's tree, from
// one walk of the plan.
void images_of_lists(const plan_arguments &args, bool hashed, tree_image &device, tree_image &ifb);
// With args.shards, the image of each shard's HTB (by shard), and that of
// the IFB, from one walk of the plan.
void images_of_shards(const plan_arguments &args, bool hashed, std::vector<tree_image> &shards,
                      tree_image &ifb);
