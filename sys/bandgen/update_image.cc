/*
 * Turns a run of the plan writers into images of the trees that tc would build, and compares the
 * pieces of two such images. The recorder takes the plan's steps in place of an output writer,
 * picks the tree each one belongs to, and stores classes and leaves by minor and u32 nodes and
 * tables in the order given. Handles that a plan leaves to the kernel are filled in by fresh_list
 * from that order, so the steps must come as a fresh apply gives them. The comparisons then tell
 * the update which lines it needs.
 */
#include "update_image.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "class_ids.h"
#include "hash_plan.h"
#include "shards.h"
#include "u32_ids.h"

namespace {

// Keeps each step in the image of the tree it builds, its text copied
// into the image. Without an IFB image the IFB's steps pass.
class recorder final : public plan_sink {
 public:
  recorder(tree_image &device, tree_image *ifb) { add(device, ifb); }
  // With shards: the shards' images, by shard, the first holding the
  // ingress list.
  recorder(std::vector<tree_image> &shards, tree_image *ifb) {
    for (tree_image &image : shards) add(image, ifb);
  }

  void step(const progress_step &) override {}

  void step(const qdisc_step &s) override {
    // A shard's HTB is found by its major alone and sets nothing but its image's default class and
    // major.
    if (s.op == qdisc_op::add_shard_htb) {
      tree &t = of_major(s.major);
      t.image.default_minor = s.minor;
      t.image.major = s.major;
      return;
    }
    if (s.op == qdisc_op::add_clsact) device_->image.clsact = true;
    const bool held = s.op == qdisc_op::add_htb_root || s.op == qdisc_op::add_ingress ||
                      s.op == qdisc_op::add_leaf;
    if (!held) return;
    tree *t = of(s.tree, s.major);
    // Null here means a step for the IFB without an image to hold it, which is dropped.
    if (!t) return;
    if (s.op == qdisc_op::add_htb_root) t->image.default_minor = s.minor;
    if (s.op == qdisc_op::add_ingress) t->image.ingress = true;
    if (s.op != qdisc_op::add_leaf) return;
    qdisc_step &kept = by_minor(t->image.leaves, s.minor).step;
    kept = s;
    // The copied step still views the caller's text, so the view is moved to the image's own copy.
    kept.que = t->image.text.keep(s.que);
  }

  void step(const class_step &s) override {
    tree *t = of(s.tree, s.major);
    if (!t) return;
    class_image &c = by_minor(t->image.classes, s.minor);
    c.present = true;
    c.step = s;
    // The count sits beside the parent's step, not in it, so storing the parent's step leaves it
    // alone. The update reads it to decide when a priority may change.
    if (s.kind != class_kind::root) ++by_minor(t->image.classes, s.parent_minor).children;
  }

  void step(const filter_step &s) override {
    tree *t = of(s.tree, s.place.qdisc);
    if (!t) return;
    filter_step kept = s;
    for (std::size_t i = 0; i < kept.clause_count; ++i) {
      match_clause &c = kept.clauses[i];
      if (c.kind == match_kind::ip_dst || c.kind == match_kind::ip_src)
        c.address = t->image.text.keep(c.address);
    }
    // place() writes the handle into kept.place, so it has to run before kept is stored as the
    // image's step.
    filter_image &f = t->filters.place(kept.place, t->image.filters);
    f.flowid_minor = s.flowid_minor;
    f.step = kept;
  }

  void step(const police_step &s) override {
    police_step kept = s;
    // Police rules go to the first tree whatever the shard, as a device has one ingress.
    kept.address = device_->image.text.keep(s.address);
    device_->police.place(kept.place, device_->image.police).step = kept;
  }

  void step(const u32_table_step &s) override {
    tree *t = s.ingress ? device_ : of(s.tree, s.qdisc);
    if (!t) return;
    std::vector<table_image> &tables = s.ingress ? t->image.police_tables : t->image.filter_tables;
    fresh_list &list = s.ingress ? t->police : t->filters;
    // A table brings its priority's root list into being just as a node does, so the priority is
    // named here even if no node has used it yet.
    list.name_root(s.prio);
    // Tables and nodes are numbered by the same list, which lets add_whole put a table back before
    // the nodes that followed it.
    tables.push_back({list.next_seq(), s.prio, s.table, s});
  }

  void step(const u32_link_step &s) override {
    tree *t = s.ingress ? device_ : of(s.tree, s.place.qdisc);
    if (!t) return;
    u32_link_step kept = s;
    kept.prefix = t->image.text.keep(s.prefix);
    std::vector<filter_image> &list = s.ingress ? t->image.police : t->image.filters;
    filter_image &f = (s.ingress ? t->police : t->filters).place(kept.place, list);
    // Lets the update find the links into a table, which must be deleted before the table is.
    f.link_target = s.target;
    f.step = kept;
  }

  // With --upload-ifb the device's ingress holds the redirects to the IFB,
  // nodes of the police rules' list: the IPv4 one names that list's first
  // priority, an update adds or removes the IPv6 one, and a list rebuilt
  // whole must get them back. The IFB device itself stays as it is.
  void step(const upload_step &s) override {
    if (s.op != upload_op::redirect && s.op != upload_op::redirect6) return;
    upload_step kept = s;
    device_->police.place(kept.place, device_->image.police).step = kept;
  }

 private:
  // One tree's image with its two u32 lists as a fresh apply makes them.
  struct tree {
    // The image is held by reference and both lists write their roots into it, so it must stay
    // where it is while the recorder runs.
    explicit tree(tree_image &image) : image(image) {}
    tree_image &image;
    fresh_list filters{image.filter_roots};
    fresh_list police{image.police_roots};
  };

  void add(tree_image &device, tree_image *ifb) {
    // Each tree has its own allocation, so device_ stays valid when more shards are added to the
    // vector.
    trees_.push_back(std::make_unique<tree>(device));
    device_ = trees_.front().get();
    // With shards this is called once per image with the same IFB, and the first call alone sets
    // it up.
    if (ifb && !ifb_) ifb_.emplace(*ifb);
  }

  // The device's tree of the HTB `major`: the one tree, or a shard's.
  tree &of_major(unsigned int major) {
    if (trees_.size() == 1) return *device_;
    // Shard majors are taken as consecutive: shard_major(0) + 2 gives the third image. A major
    // outside the shards makes at() throw.
    return *trees_.at(major - shard_major(0));
  }

  tree *of(target_tree t, unsigned int major) {
    if (t == target_tree::device) return &of_major(major);
    return ifb_ ? &*ifb_ : nullptr;
  }

  std::vector<std::unique_ptr<tree>> trees_;
  tree *device_ = nullptr;
  std::optional<tree> ifb_;
};

// Compares handles after fresh_list has filled them in, so nodes numbered by the kernel differ
// when their position in the priority differs. The qdisc is not compared.
template <typename T>
bool same_place(const T &a, const T &b) {
  return a.prio == b.prio && a.protocol == b.protocol && a.table == b.table &&
         a.bucket == b.bucket && a.node == b.node && a.ht_table == b.ht_table &&
         a.ht_bucket == b.ht_bucket;
}

bool same_clauses(const filter_step &a, const filter_step &b) {
  if (a.clause_count != b.clause_count) return false;
  for (std::size_t i = 0; i < a.clause_count; ++i) {
    const match_clause &x = a.clauses[i], &y = b.clauses[i];
    if (x.kind != y.kind) return false;
    const bool address = x.kind == match_kind::ip_dst || x.kind == match_kind::ip_src;
    if (address ? x.address != y.address : x.value != y.value) return false;
  }
  return true;
}

bool same_step(const filter_step &a, const filter_step &b) {
  return a.tree == b.tree && same_place(a.place, b.place) && same_clauses(a, b) &&
         a.flowid_minor == b.flowid_minor;
}

bool same_step(const police_step &a, const police_step &b) {
  return same_place(a.place, b.place) && a.address == b.address && a.rate_kbit == b.rate_kbit &&
         a.burst == b.burst;
}

bool same_step(const u32_link_step &a, const u32_link_step &b) {
  return a.tree == b.tree && a.ingress == b.ingress && same_place(a.place, b.place) &&
         a.field == b.field && a.prefix == b.prefix && a.hash_mask == b.hash_mask &&
         a.hash_offset == b.hash_offset && a.target == b.target;
}

bool same_step(const upload_step &a, const upload_step &b) {
  return a.op == b.op && same_place(a.place, b.place);
}

}  // namespace

// Returned views stay valid as long as the blocks do, since a block is never resized. A text that
// does not fit opens a new block, larger than block_size if need be, and the old block's rest is
// left unused: with 10 characters left, a text of 12 does so. Only a repeat of the latest text is
// shared; A, B, A stores A twice.
std::string_view text_store::keep(std::string_view text) {
  if (text == last_) return last_;
  if (text.size() > left_) {
    const std::size_t size = std::max(block_size, text.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  std::copy(text.begin(), text.end(), next_);
  last_ = std::string_view(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return last_;
}

// The major is left out, so it alone never causes a class change.
bool same_class(const class_step &a, const class_step &b) {
  return a.kind == b.kind && a.tree == b.tree && a.parent_minor == b.parent_minor &&
         a.minor == b.minor && a.rate == b.rate && a.ceil == b.ceil && a.burst == b.burst &&
         a.prio == b.prio;
}

// A new divisor or protocol also makes it a different table, which tables_go answers with a
// rebuild of the whole list.
bool same_table(const u32_table_step &a, const u32_table_step &b) {
  return a.tree == b.tree && a.ingress == b.ingress && a.protocol == b.protocol &&
         a.prio == b.prio && a.table == b.table && a.divisor == b.divisor;
}

// A foreign node equals nothing, not even itself. The index test must come first, because std::get
// throws when the two steps are of different kinds.
bool same_node(const filter_image &a, const filter_image &b) {
  if (a.foreign || b.foreign || a.step.index() != b.step.index()) return false;
  return std::visit(
      [&](const auto &x) { return same_step(x, std::get<std::decay_t<decltype(x)>>(b.step)); },
      a.step);
}

// Ignores the class, the priority and the node's own handle: it asks whether a replace that
// changes only the class is enough. Anything but two filters gives false.
bool same_match(const filter_image &a, const filter_image &b) {
  const filter_step *x = std::get_if<filter_step>(&a.step);
  const filter_step *y = std::get_if<filter_step>(&b.step);
  return x && y && !a.foreign && !b.foreign && x->place.ht_table == y->place.ht_table &&
         x->place.ht_bucket == y->place.ht_bucket && same_clauses(*x, *y);
}

const u32_place &filter_image::place() const {
  // The return type is spelled out because the lambda would otherwise return a copy, and the
  // reference would dangle.
  return std::visit([](const auto &s) -> const u32_place & { return s.place; }, step);
}

u32_node filter_image::at(const u32_place &p) const {
  u32_node moved = step;
  std::visit([&](auto &s) { s.place = p; }, moved);
  return moved;
}

fresh_list::prio_ids &fresh_list::ids_of(unsigned int prio) {
  // Root tables are numbered by first use: priorities 10, 20, 10 give 10 the table of index 0 and
  // 20 that of index 1, and the third call finds the first entry again.
  const auto [at, made] = prios_.try_emplace(prio);
  if (made) {
    at->second.table = root_table_made(roots_.size());
    roots_.push_back({prio, at->second.table});
  }
  return at->second;
}

// Both reads and completes `p`. The returned reference holds only until the next node is appended,
// so callers fill in the step at once.
filter_image &fresh_list::place(u32_place &p, std::vector<filter_image> &list) {
  filter_image &f = list.emplace_back();
  f.seq = seq_++;
  // Has to be read before the node id is filled in below, or every node would seem to name itself.
  f.explicit_handle = p.node != 0;
  // Done for nodes with a table of their own too, since their priority still takes its turn in the
  // kernel's naming.
  prio_ids &ids = ids_of(p.prio);
  if (!f.explicit_handle) {
    p.table = ids.table;
    p.bucket = 0;
    p.node = ids.last_node = next_node_id(ids.last_node);
  } else if (!p.table && !p.ht_table) {
    // A node that keeps its place in the priority's root list: the kernel
    // names the table, the layout the node.
    p.table = ids.table;
  }
  f.prio = p.prio;
  f.table = p.table;
  f.bucket = p.bucket;
  f.node = p.node;
  return f;
}

namespace {

void record(const plan_arguments &args, bool hashed, tree_image &device, tree_image *ifb) {
  // Classes are indexed by minor and slot 0 is kept, so the highest minor m needs m + 1 slots.
  device.classes.reserve(last_minor_needed() + 1);
  if (ifb) {
    ifb->tree = target_tree::ifb;
    ifb->classes.reserve(last_minor_needed() + 1);
  }
  recorder r(device, ifb);
  if (hashed)
    write_hashed_plan(r, args);
  else
    write_plan(r, args);
}

}  // namespace

void images_of_shards(const plan_arguments &args, bool hashed, std::vector<tree_image> &shards,
                      tree_image &ifb) {
  // Sized in full before the recorder is made, which keeps references to the elements. args.shards
  // must be set.
  shards = std::vector<tree_image>(args.shards->count);
  for (unsigned int s = 0; s < shards.size(); ++s) shards[s].major = shard_major(s);
  tree_image *upload = args.upload_ifb ? &ifb : nullptr;
  if (upload) upload->tree = target_tree::ifb;
  recorder r(shards, upload);
  if (hashed)
    write_hashed_plan(r, args);
  else
    write_plan(r, args);
}

tree_image image_of_lists(const plan_arguments &args, bool hashed) {
  tree_image image;
  record(args, hashed, image, nullptr);
  // The kept text lives in heap blocks that move with the image, so the steps' views still hold
  // for the caller.
  return image;
}

void images_of_lists(const plan_arguments &args, bool hashed, tree_image &device, tree_image &ifb) {
  // Without upload_ifb, `ifb` is left untouched and the IFB's steps are dropped.
  record(args, hashed, device, args.upload_ifb ? &ifb : nullptr);
}
