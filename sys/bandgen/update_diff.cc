#include "update_diff.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "batch.h"
#include "control_plan.h"

namespace {

template <typename T>
const T *at(const std::vector<T> &v, unsigned int minor) {
  return minor < v.size() ? &v[minor] : nullptr;
}

// The u32 list a node stands in: its tree's HTB root or the device's
// ingress.
struct node_list {
  target_tree tree;
  bool ingress;
};
node_list list_of(const u32_node &n) {
  struct visitor {
    node_list operator()(const filter_step &f) const { return {f.tree, false}; }
    node_list operator()(const police_step &) const { return {target_tree::device, true}; }
    node_list operator()(const u32_link_step &l) const { return {l.tree, l.ingress}; }
    node_list operator()(const upload_step &) const { return {target_tree::device, true}; }
  };
  return std::visit(visitor{}, n);
}

class update_writer {
 public:
  update_writer(FILE *out, const char *dev, const tree_image &from, const tree_image &to,
                shard_moves *moves)
      : out_(out, dev), tree_(to.tree), from_(from), to_(to), moves_(moves) {
    if (to.clsact) out_.use_clsact();
  }

  update_counts run() {
    sort_classes();
    change_stable_classes();
    const bool classes_go = !deleted_.empty();
    list_plan filters = plan_list(from_.filters, to_.filters, from_.filter_tables,
                                  to_.filter_tables, from_.filter_roots, to_.filter_roots, true);
    list_plan police = plan_list(from_.police, to_.police, from_.police_tables, to_.police_tables,
                                 from_.police_roots, to_.police_roots, false);
    if (classes_go && mostly_unbound(filters)) filters.rebuild = true;
    if (classes_go) unbind_deleted(filters);
    delete_classes();
    change_emptied_classes();
    add_classes();
    rewrite(filters);
    rewrite(police);
    return counts_;
  }

 private:
  struct list_plan {
    const std::vector<filter_image> &from;
    const std::vector<filter_image> &to;
    const std::vector<table_image> &from_tables;
    const std::vector<table_image> &to_tables;
    bool flowids;
    std::set<unsigned int> from_prios;
    std::vector<bool> emptied;  // nodes of `from` already deleted
    // Rebuilt whole: deleted at once and added again as a fresh apply
    // adds it.
    bool rebuild = false;
    bool flushed = false;
  };

  // Every line goes through here, counted.
  template <typename Write>
  void line(Write &&write) {
    write(out_);
    ++counts_.lines;
  }
  void add(const u32_node &n) {
    line([&](batch_writer &out) { std::visit([&](const auto &s) { out.step(s); }, n); });
  }

  // A minor whose class keeps its parent is changed in place; any other is
  // deleted from the old tree and added to the new one. HTB takes a new
  // priority only on a class without children, so a class that has
  // clients before and after and changes its priority goes and comes back
  // with them.
  void sort_classes() {
    const std::size_t end = std::max(from_.classes.size(), to_.classes.size());
    std::vector<bool> stable(end, false);
    for (unsigned int m = 0; m < end; ++m) {
      const class_image *f = at(from_.classes, m);
      const class_image *t = at(to_.classes, m);
      // Minor 0 stands for 1:, the root class's parent, which stays.
      stable[m] = m == 0 || (f && f->present && t && t->present &&
                             f->step.parent_minor == t->step.parent_minor);
      if (stable[m] && f->children && t->children && f->step.prio != t->step.prio)
        stable[m] = false;
    }
    for (unsigned int m = 1; m < end; ++m) {
      const class_image *f = at(from_.classes, m);
      const class_image *t = at(to_.classes, m);
      if (stable[m] && (!stable[f->step.parent_minor] || !stable[t->step.parent_minor]))
        stable[m] = false;
    }
    is_deleted_.assign(end, false);
    for (unsigned int m = 1; m < end; ++m) {
      const class_image *f = at(from_.classes, m);
      const class_image *t = at(to_.classes, m);
      if (f && f->present && !stable[m]) {
        deleted_.push_back(m);
        is_deleted_[m] = true;
      }
      if (t && t->present && !stable[m]) added_.push_back(m);
      if (stable[m]) stable_.push_back(m);
    }
  }

  void change_class(unsigned int m) {
    line([&](batch_writer &out) { out.change(to_.classes[m].step); });
    ++counts_.classes_changed;
  }

  bool class_differs(unsigned int m) const {
    return !same_class(from_.classes[m].step, to_.classes[m].step);
  }

  // A class whose clients all go takes its new priority once it has none.
  bool change_after_deletes(unsigned int m) const {
    return from_.classes[m].children && !to_.classes[m].children;
  }

  void change_stable_classes() {
    for (unsigned int m : stable_) {
      if (class_differs(m) && !change_after_deletes(m)) change_class(m);
      const leaf_image *fl = at(from_.leaves, m), *tl = at(to_.leaves, m);
      const std::string_view fq = fl ? fl->step.que : std::string_view();
      const std::string_view tq = tl ? tl->step.que : std::string_view();
      if (fq == tq) continue;
      // A replace would keep settings that the new queue leaves unsaid
      // (pfifo after "pfifo limit 5" stays at 5 packets).
      ++counts_.leaves_changed;
      if (!fq.empty()) line([&](batch_writer &out) { out.delete_leaf(tree_, m, to_.major); });
      if (!tq.empty()) line([&](batch_writer &out) { out.step(tl->step); });
    }
  }

  void change_emptied_classes() {
    for (unsigned int m : stable_)
      if (class_differs(m) && change_after_deletes(m)) change_class(m);
  }

  list_plan plan_list(const std::vector<filter_image> &from, const std::vector<filter_image> &to,
                      const std::vector<table_image> &from_tables,
                      const std::vector<table_image> &to_tables,
                      const std::vector<root_image> &from_roots,
                      const std::vector<root_image> &to_roots, bool flowids) {
    list_plan p{from, to, from_tables, to_tables, flowids, {}, {}, false, false};
    for (const root_image &r : from_roots) p.from_prios.insert(r.prio);
    p.emptied.assign(from.size(), false);
    p.rebuild = !numbered_as_fresh(p, from_roots, to_roots) || (keyed(p) && tables_go(p));
    return p;
  }

  // u32 lets a table go only once the links into it are gone, and it drops
  // a deleted link's hold on its table a grace period later, after the
  // batch's next lines: a table that goes (or changes its priority) would
  // be refused. The list is rebuilt instead.
  static bool tables_go(const list_plan &p) {
    std::unordered_map<unsigned int, const table_image *> to;
    for (const table_image &t : p.to_tables) to.emplace(t.table, &t);
    for (const table_image &t : p.from_tables) {
      const auto n = to.find(t.table);
      if (n == to.end() || !same_table(n->second->step, t.step)) return true;
    }
    return false;
  }

  // The kernel names the root list of each priority made on the qdisc in
  // turn and does not give a freed name again soon, so the device ends as
  // a fresh apply would name it only when the priorities it keeps come
  // first in the new tree in the same order, and the ones it makes come
  // after them in the order the update makes them. Else the list is
  // rebuilt, which starts the kernel's naming afresh: its packets meet the
  // default class until the list stands again.
  bool numbered_as_fresh(const list_plan &p, const std::vector<root_image> &from_roots,
                         const std::vector<root_image> &to_roots) const {
    if (from_roots.size() > to_roots.size()) return false;
    for (std::size_t i = 0; i < from_roots.size(); ++i)
      if (from_roots[i].prio != to_roots[i].prio) return false;
    std::vector<unsigned int> made;
    std::set<unsigned int> seen;
    const auto make = [&](unsigned int prio) {
      if (!p.from_prios.count(prio) && seen.insert(prio).second) made.push_back(prio);
    };
    if (keyed(p)) {
      // Tables first, then nodes, each in the new tree's order.
      for (const table_image &t : p.to_tables) make(t.prio);
      for (const filter_image &f : p.to) make(f.prio);
    } else {
      // One family after the other, each from its lowest priority up.
      for (const root_image &r : to_roots) make(r.prio);
      std::sort(made.begin(), made.end());
    }
    for (std::size_t i = 0; i < made.size(); ++i)
      if (to_roots[from_roots.size() + i].prio != made[i]) return false;
    return true;
  }

  void flush(list_plan &p) {
    if (p.flushed) return;
    p.flushed = true;
    counts_.filters_deleted += std::count(p.emptied.begin(), p.emptied.end(), false);
    std::fill(p.emptied.begin(), p.emptied.end(), true);
    if (p.from.empty() && p.from_tables.empty()) return;
    line([&](batch_writer &out) { out.flush(tree_, !p.flowids, to_.major); });
    counts_.tables_deleted += p.from_tables.size();
    ++counts_.rebuilt;
  }

  // The new list as a fresh apply adds it, tables among the nodes.
  void add_whole(list_plan &p) {
    flush(p);
    std::size_t t = 0;
    for (const filter_image &f : p.to) {
      for (; t < p.to_tables.size() && p.to_tables[t].seq < f.seq; ++t) add_table(p.to_tables[t]);
      add(f.explicit_handle ? f.step : without_handle(f));
      ++counts_.filters_added;
    }
    for (; t < p.to_tables.size(); ++t) add_table(p.to_tables[t]);
  }

  void add_table(const table_image &t) {
    line([&](batch_writer &out) { out.step(t.step); });
    ++counts_.tables_added;
  }

  // The node as a fresh apply adds it where the kernel chooses its handle.
  static u32_node without_handle(const filter_image &f) {
    u32_place p = f.place();
    p.table = p.bucket = p.node = 0;
    return f.at(p);
  }

  void write_delete(list_plan &p, std::size_t i) {
    const filter_image &f = p.from[i];
    const node_list l = list_of(f.step);
    line([&](batch_writer &out) { out.delete_node(l.tree, l.ingress, f.place()); });
    p.emptied[i] = true;
  }

  void delete_node(list_plan &p, std::size_t i) {
    write_delete(p, i);
    ++counts_.filters_deleted;
  }

  void replace_node(const filter_image &t) {
    line([&](batch_writer &out) { out.replace(std::get<filter_step>(t.step)); });
    ++counts_.filters_changed;
  }

  // For every class it adds or deletes the kernel walks every bucket of
  // every u32 table on the qdisc, to bind filters to it: with 2,047 tables
  // of 256 buckets that is half a million steps a class, and minutes for
  // the tens of thousands of classes that an insertion near the start of
  // a large file moves. When most of the list goes with its classes
  // anyway, it goes at once before them, which leaves the kernel nothing
  // to walk, and comes back as a fresh apply adds it.
  bool mostly_unbound(const list_plan &p) const {
    std::size_t bound = 0;
    for (const filter_image &f : p.from) bound += deleted(f.flowid_minor);
    return 2 * bound > p.from.size();
  }

  // The kernel refuses to delete a class that a filter is bound to.
  void unbind_deleted(list_plan &p) {
    if (p.rebuild) {
      flush(p);
      return;
    }
    for (std::size_t i = 0; i < p.from.size(); ++i)
      if (!p.emptied[i] && deleted(p.from[i].flowid_minor)) delete_node(p, i);
  }

  bool deleted(unsigned int minor) const {
    return minor < is_deleted_.size() && is_deleted_[minor];
  }

  void delete_classes() {
    // Clients first: a class with clients cannot go.
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned int m : deleted_) {
        const bool client = from_.classes[m].step.parent_minor > 1;
        if (client == (pass == 0)) {
          line([&](batch_writer &out) { out.delete_class(tree_, m, from_.major); });
          ++counts_.classes_deleted;
        }
      }
  }

  void add_classes() {
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned int m : added_) {
        const bool client = to_.classes[m].step.parent_minor > 1;
        if (client != (pass == 1)) continue;
        line([&](batch_writer &out) { out.step(to_.classes[m].step); });
        ++counts_.classes_added;
        const leaf_image *leaf = at(to_.leaves, m);
        if (!leaf || leaf->step.que.empty()) continue;
        if (moves_ && moves_->held_elsewhere(m))
          moves_->deferred.push_back(leaf->step);
        else
          line([&](batch_writer &out) { out.step(leaf->step); });
      }
  }

  void write_node(const list_plan &p, std::size_t i) {
    // A priority the old list did not have gets its table from the kernel
    // with its first node, and node ids from 0x800 in the order given.
    if (p.to[i].explicit_handle || p.from_prios.count(p.to[i].prio))
      add(p.to[i].step);
    else
      add(without_handle(p.to[i]));
  }

  void add_node(const list_plan &p, std::size_t i) {
    write_node(p, i);
    ++counts_.filters_added;
  }

  // Node `i` of the old list becomes node `j` of the new one.
  void rewrite_node(list_plan &p, std::size_t i, std::size_t j) {
    const filter_image &f = p.from[i], &t = p.to[j];
    if (p.emptied[i]) {
      add_node(p, j);
      return;
    }
    if (same_node(f, t)) return;
    // u32 keeps a node's match on a change and takes only its class: where
    // the match stays, one replace moves it to its new class at once.
    if (p.flowids && same_match(f, t)) {
      replace_node(t);
      return;
    }
    write_delete(p, i);
    write_node(p, j);
    ++counts_.filters_changed;
  }

  void rewrite(list_plan &p) {
    if (p.rebuild)
      add_whole(p);
    else if (keyed(p))
      rewrite_keyed(p);
    else
      for (const family f : {family::ip, family::control, family::ipv6}) rewrite_family(p, f);
  }

  // The control filters (bandgen --control) stand between the two, in
  // priorities of their own that no client's filter shares.
  enum class family { ip, control, ipv6 };
  static family family_of(unsigned int prio) {
    return prio >= ipv6_first_prio    ? family::ipv6
           : prio >= control_arp_prio ? family::control
                                      : family::ip;
  }

  // IPv4 and IPv6 nodes stand in priorities of their own, and a packet
  // meets only its family's: each family's nodes are one list of its
  // own, whose priority blocks follow each other.
  void rewrite_family(list_plan &p, family of) {
    const auto family = [of](const std::vector<filter_image> &list) {
      std::vector<std::size_t> nodes;
      for (std::size_t i = 0; i < list.size(); ++i)
        if (family_of(list[i].prio) == of) nodes.push_back(i);
      return nodes;
    };
    const std::vector<std::size_t> from = family(p.from), to = family(p.to);
    const std::size_t n = from.size(), m = to.size();
    const std::size_t common = std::min(n, m);
    if (m > n) {
      for (std::size_t i = n; i < m; ++i) add_node(p, to[i]);
      for (std::size_t i = common; i-- > 0;) rewrite_node(p, from[i], to[i]);
      return;
    }
    for (std::size_t i = 0; i < common; ++i) rewrite_node(p, from[i], to[i]);
    for (std::size_t i = m; i < n; ++i)
      if (!p.emptied[from[i]]) delete_node(p, from[i]);
  }

  // The hashed layout names every node and table itself, so a node is the
  // same node wherever its handle is the same.
  static bool keyed(const list_plan &p) {
    const auto named = [](const std::vector<filter_image> &l) {
      return !l.empty() && l.front().explicit_handle;
    };
    return named(p.from) || named(p.to) || !p.from_tables.empty() || !p.to_tables.empty();
  }

  static std::uint64_t key(const filter_image &f) {
    return std::uint64_t{f.table} << 32 | std::uint64_t{f.bucket} << 16 | f.node;
  }

  void delete_table(const table_image &t) {
    line([&](batch_writer &out) { out.delete_table(t.step); });
    ++counts_.tables_deleted;
  }

  void rewrite_keyed(list_plan &p) {
    std::unordered_map<std::uint64_t, std::size_t> old_nodes, new_nodes;
    for (std::size_t i = 0; i < p.from.size(); ++i) old_nodes.emplace(key(p.from[i]), i);
    for (std::size_t i = 0; i < p.to.size(); ++i) new_nodes.emplace(key(p.to[i]), i);
    std::unordered_map<unsigned int, const table_image *> old_tables, new_tables;
    for (const table_image &t : p.from_tables) old_tables.emplace(t.table, &t);
    for (const table_image &t : p.to_tables) new_tables.emplace(t.table, &t);
    // A table that changes its priority goes first, with the links to it
    // and the nodes in it, and comes back below.
    std::set<unsigned int> tables_gone;
    for (const table_image &t : p.from_tables) {
      const auto n = new_tables.find(t.table);
      if (n != new_tables.end() && same_table(n->second->step, t.step)) continue;
      tables_gone.insert(t.table);
    }
    for (const table_image &t : p.from_tables) {
      const auto n = new_tables.find(t.table);
      if (n == new_tables.end() || same_table(n->second->step, t.step)) continue;
      for (std::size_t i = 0; i < p.from.size(); ++i)
        if (!p.emptied[i] && p.from[i].link_target == t.table) delete_node(p, i);
      delete_table(t);
      ++counts_.rebuilt;
      for (std::size_t i = 0; i < p.from.size(); ++i)
        if (p.from[i].table == t.table && !p.emptied[i]) {
          p.emptied[i] = true;
          ++counts_.filters_deleted;
        }
    }
    for (const table_image &t : p.to_tables) {
      const auto o = old_tables.find(t.table);
      if (o != old_tables.end() && same_table(o->second->step, t.step)) continue;
      add_table(t);
    }
    // New places first, then the nodes that change in place, then what is
    // left of the old tree: a match that moves stands at its new place
    // before its old one goes.
    for (std::size_t i = 0; i < p.to.size(); ++i) {
      const auto o = old_nodes.find(key(p.to[i]));
      if (o == old_nodes.end() || p.emptied[o->second]) {
        add(p.to[i].step);
        ++counts_.filters_added;
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> changed;  // (old, new)
    for (std::size_t i = 0; i < p.to.size(); ++i) {
      const auto o = old_nodes.find(key(p.to[i]));
      if (o == old_nodes.end() || p.emptied[o->second]) continue;
      if (!same_node(p.from[o->second], p.to[i])) changed.emplace_back(o->second, i);
    }
    for (const auto &[i, j] : in_moving_order(p, changed)) {
      const filter_image &f = p.from[i], &t = p.to[j];
      if (p.flowids && !f.link_target && !t.link_target && same_match(f, t)) {
        replace_node(t);
        continue;
      }
      write_delete(p, i);
      add(t.step);
      ++counts_.filters_changed;
    }
    for (std::size_t i = 0; i < p.from.size(); ++i) {
      const filter_image &f = p.from[i];
      if (p.emptied[i] || new_nodes.count(key(f))) continue;
      if (tables_gone.count(f.table)) {  // goes with its table
        ++counts_.filters_deleted;
        continue;
      }
      delete_node(p, i);
    }
    for (const table_image &t : p.from_tables)
      if (!new_tables.count(t.table)) delete_table(t);
  }

  // The nodes that change at a handle that stays, each written once the
  // node it replaces stands at its new handle, where that handle is one of
  // them too: a stretch of nodes that moves along by one (filters that
  // keep their places, making room) thus never leaves a packet without its
  // filter. Else in the new list's order.
  static std::vector<std::pair<std::size_t, std::size_t>> in_moving_order(
      const list_plan &p, const std::vector<std::pair<std::size_t, std::size_t>> &changed) {
    std::unordered_multimap<std::string, std::size_t> by_content;
    for (std::size_t c = 0; c < changed.size(); ++c) {
      std::string content = content_of(p.to[changed[c].second]);
      if (!content.empty()) by_content.emplace(std::move(content), c);
    }
    std::vector<std::pair<std::size_t, std::size_t>> order;
    order.reserve(changed.size());
    std::vector<bool> taken(changed.size(), false);
    std::vector<std::size_t> chain;
    for (std::size_t c = 0; c < changed.size(); ++c) {
      // Where the old node at this handle goes, and where the one there
      // goes, and so on: written from the far end back.
      for (std::size_t at = c; at != SIZE_MAX && !taken[at];) {
        taken[at] = true;
        chain.push_back(at);
        const std::string content = content_of(p.from[changed[at].first]);
        const auto found = content.empty() ? by_content.end() : by_content.find(content);
        at = SIZE_MAX;
        if (found == by_content.end()) continue;
        at = found->second;
        by_content.erase(found);
      }
      for (auto at = chain.rbegin(); at != chain.rend(); ++at) order.push_back(changed[*at]);
      chain.clear();
    }
    return order;
  }

  // What a filter or police rule does, whatever its handle, as one text;
  // empty for other nodes.
  static std::string content_of(const filter_image &f) {
    if (f.foreign) return {};
    if (const auto *r = std::get_if<police_step>(&f.step))
      return "police " + std::string(r->address) + ' ' + std::to_string(r->rate_kbit) + ' ' +
             std::to_string(r->burst);
    const auto *s = std::get_if<filter_step>(&f.step);
    if (!s) return {};
    std::string text = std::to_string(s->flowid_minor) + (s->tree == target_tree::ifb ? "i" : "");
    for (std::size_t i = 0; i < s->clause_count; ++i) {
      const match_clause &c = s->clauses[i];
      text += ' ';
      text += std::to_string(static_cast<int>(c.kind));
      text += ':';
      if (c.kind == match_kind::ip_dst || c.kind == match_kind::ip_src)
        text.append(c.address);
      else
        text += std::to_string(c.value);
    }
    return text;
  }

  batch_writer out_;
  const target_tree tree_;
  const tree_image &from_;
  const tree_image &to_;
  shard_moves *const moves_;
  std::vector<unsigned int> stable_, deleted_, added_;
  std::vector<bool> is_deleted_;
  update_counts counts_;
};

}  // namespace

update_counts &update_counts::operator+=(const update_counts &o) {
  classes_changed += o.classes_changed;
  classes_deleted += o.classes_deleted;
  classes_added += o.classes_added;
  leaves_changed += o.leaves_changed;
  filters_added += o.filters_added;
  filters_changed += o.filters_changed;
  filters_deleted += o.filters_deleted;
  tables_added += o.tables_added;
  tables_deleted += o.tables_deleted;
  rebuilt += o.rebuilt;
  lines += o.lines;
  return *this;
}

update_counts write_update_batch(FILE *out, const char *dev, const tree_image &from,
                                 const tree_image &to, shard_moves *moves) {
  return update_writer(out, dev, from, to, moves).run();
}

bool shard_moves::held_elsewhere(unsigned int minor) const {
  return minor < elsewhere.size() && elsewhere[minor];
}

update_counts write_moved_leaves(FILE *out, const char *dev, const shard_moves &moves) {
  update_counts counts;
  if (moves.deferred.empty()) return counts;
  batch_writer writer(out, dev);
  for (const qdisc_step &leaf : moves.deferred) {
    writer.step(leaf);
    ++counts.lines;
  }
  return counts;
}

namespace {

// The leaves that `from` holds in the shards other than `shard`.
shard_moves moves_into(const std::vector<const tree_image *> &from, std::size_t shard) {
  shard_moves moves;
  for (std::size_t other = 0; other < from.size(); ++other) {
    if (other == shard) continue;
    const std::vector<leaf_image> &leaves = from[other]->leaves;
    for (unsigned int m = 0; m < leaves.size(); ++m)
      if (!leaves[m].step.que.empty()) {
        if (moves.elsewhere.size() <= m) moves.elsewhere.resize(m + 1);
        moves.elsewhere[m] = true;
      }
  }
  return moves;
}

}  // namespace

update_counts write_shards_update(FILE *out, const char *dev,
                                  const std::vector<const tree_image *> &from,
                                  const std::vector<const tree_image *> &to) {
  update_counts counts;
  std::vector<qdisc_step> deferred;
  for (std::size_t shard = 0; shard < to.size() && shard < from.size(); ++shard) {
    shard_moves moves = moves_into(from, shard);
    counts += write_update_batch(out, dev, *from[shard], *to[shard], &moves);
    deferred.insert(deferred.end(), moves.deferred.begin(), moves.deferred.end());
  }
  counts += write_moved_leaves(out, dev, shard_moves{{}, deferred});
  return counts;
}
