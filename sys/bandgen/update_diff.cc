#include "update_diff.h"

#include "plan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view class_add = "class add";
constexpr std::string_view filter_add = "filter add";
constexpr std::string_view prio_word = " prio ";
constexpr std::string_view u32_word = " u32";
constexpr const char *class_change_format = "class change%.*s\n";
constexpr const char *class_delete_format = "class del dev %s classid 1:0x%x\n";
constexpr const char *leaf_delete_format = "qdisc del dev %s parent 1:0x%x handle 0x%x:\n";
constexpr const char *filter_replace_format = "filter replace%.*s\n";
constexpr const char *filter_delete_format = "filter del%.*s\n";
constexpr const char *prio_delete_format = "filter del%.*s prio %u\n";

int len(std::string_view s) { return static_cast<int>(s.size()); }

std::string_view after(std::string_view line, std::string_view word) {
  return line.substr(word.size());
}

template <typename T>
const T *at(const std::vector<T> &v, unsigned int minor) {
  return minor < v.size() ? &v[minor] : nullptr;
}

class update_writer {
 public:
  update_writer(FILE *out, const char *dev, const tree_image &from, const tree_image &to)
      : out_(out), dev_(dev), from_(from), to_(to) {}

  update_counts run() {
    sort_classes();
    change_stable_classes();
    const bool classes_go = !deleted_.empty();
    list_plan filters =
        plan_list(from_.filters, to_.filters, from_.filter_tables, to_.filter_tables, true);
    list_plan police =
        plan_list(from_.police, to_.police, from_.police_tables, to_.police_tables, false);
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
    // The priorities of each list, and a node or table of each old one
    // (whose head names its protocol).
    std::set<unsigned int> prios_from, prios_to;
    std::map<unsigned int, std::string_view> head_of_prio;
    std::vector<bool> emptied;  // nodes of `from` already deleted
    bool trailing_done = false;
  };

  void line(const std::string &text) { line(std::string_view(text)); }
  void line(std::string_view text) {
    std::fprintf(out_, "%.*s\n", len(text), text.data());
    ++counts_.lines;
  }
  template <typename... Args>
  void linef(const char *format, Args... args) {
    std::fprintf(out_, format, args...);
    ++counts_.lines;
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
      stable[m] = m == 0 || (f && f->present && t && t->present && f->parent == t->parent);
      if (stable[m] && f->children && t->children && f->prio != t->prio) stable[m] = false;
    }
    for (unsigned int m = 1; m < end; ++m) {
      const class_image *f = at(from_.classes, m);
      const class_image *t = at(to_.classes, m);
      if (stable[m] && (!stable[f->parent] || !stable[t->parent])) stable[m] = false;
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
    const std::string_view rest = after(to_.classes[m].line, class_add);
    linef(class_change_format, len(rest), rest.data());
    ++counts_.classes_changed;
  }

  // A class whose clients all go takes its new priority once it has none.
  bool change_after_deletes(unsigned int m) const {
    return from_.classes[m].children && !to_.classes[m].children;
  }

  void change_stable_classes() {
    for (unsigned int m : stable_) {
      const class_image &f = from_.classes[m], &t = to_.classes[m];
      if (f.line != t.line && !change_after_deletes(m)) change_class(m);
      const leaf_image *fl = at(from_.leaves, m), *tl = at(to_.leaves, m);
      const std::string_view fq = fl ? std::string_view(fl->que) : std::string_view();
      const std::string_view tq = tl ? std::string_view(tl->que) : std::string_view();
      if (fq == tq) continue;
      // A replace would keep settings that the new queue leaves unsaid
      // (pfifo after "pfifo limit 5" stays at 5 packets).
      ++counts_.leaves_changed;
      if (!fq.empty()) linef(leaf_delete_format, dev_, m, m);
      if (!tq.empty()) line(tl->line);
    }
  }

  void change_emptied_classes() {
    for (unsigned int m : stable_)
      if (from_.classes[m].line != to_.classes[m].line && change_after_deletes(m)) change_class(m);
  }

  list_plan plan_list(const std::vector<filter_image> &from, const std::vector<filter_image> &to,
                      const std::vector<table_image> &from_tables,
                      const std::vector<table_image> &to_tables, bool flowids) {
    list_plan p{from, to, from_tables, to_tables, flowids, {}, {}, {}, {}, false};
    for (const filter_image &f : from) {
      p.prios_from.insert(f.prio);
      p.head_of_prio.emplace(f.prio, f.head());
    }
    for (const table_image &t : from_tables) {
      p.prios_from.insert(t.prio);
      p.head_of_prio.emplace(t.prio, table_head(t));
    }
    for (const filter_image &f : to) p.prios_to.insert(f.prio);
    for (const table_image &t : to_tables) p.prios_to.insert(t.prio);
    p.emptied.assign(from.size(), false);
    return p;
  }

  // A whole priority goes in one command, with its own protocol.
  void delete_prio(const list_plan &p, unsigned int prio) {
    const std::string_view head = p.head_of_prio.at(prio);
    const std::string_view parent = after(head.substr(0, head.find(prio_word)), filter_add);
    linef(prio_delete_format, len(parent), parent.data(), prio);
    ++counts_.filters_written;
  }

  // Whole priorities that the new list no longer has, from the last.
  void delete_trailing(list_plan &p) {
    if (p.trailing_done) return;
    p.trailing_done = true;
    for (auto prio = p.prios_from.rbegin(); prio != p.prios_from.rend(); ++prio)
      if (!p.prios_to.count(*prio)) delete_prio(p, *prio);
    for (std::size_t i = 0; i < p.from.size(); ++i)
      if (!p.prios_to.count(p.from[i].prio)) p.emptied[i] = true;
  }

  void delete_node(list_plan &p, std::size_t i) {
    const std::string_view rest = after(p.from[i].head(), filter_add);
    linef(filter_delete_format, len(rest), rest.data());
    p.emptied[i] = true;
    ++counts_.filters_written;
  }

  // The kernel refuses to delete a class that a filter is bound to.
  void unbind_deleted(list_plan &p) {
    if (keyed(p)) {
      for (std::size_t i = 0; i < p.from.size(); ++i)
        if (deleted(p.from[i].flowid_minor)) delete_node(p, i);
      return;
    }
    delete_trailing(p);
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
        const bool client = from_.classes[m].parent > 1;
        if (client == (pass == 0)) {
          linef(class_delete_format, dev_, m);
          ++counts_.classes_deleted;
        }
      }
  }

  void add_classes() {
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned int m : added_) {
        const bool client = to_.classes[m].parent > 1;
        if (client != (pass == 1)) continue;
        line(to_.classes[m].line);
        ++counts_.classes_added;
        const leaf_image *leaf = at(to_.leaves, m);
        if (leaf && !leaf->que.empty()) line(leaf->line);
      }
  }

  void add_node(const list_plan &p, std::size_t i) {
    // A priority the old list did not have gets its table from the kernel
    // with its first node, and node ids from 0x800 in the order given.
    if (p.to[i].explicit_handle || p.prios_from.count(p.to[i].prio))
      line(p.to[i].line);
    else
      line(p.to[i].line_without_handle());
    ++counts_.filters_written;
  }

  void rewrite_node(list_plan &p, std::size_t i, std::size_t j) {
    const filter_image &f = p.from[i], &t = p.to[j];
    if (p.emptied[i]) {
      add_node(p, j);
      return;
    }
    if (f.line == t.line) return;
    // u32 keeps a node's match on a change and takes only its class: where
    // the match stays, one replace moves it to its new class at once.
    if (p.flowids && f.matches_without_flowid() == t.matches_without_flowid()) {
      const std::string_view rest = after(t.line, filter_add);
      linef(filter_replace_format, len(rest), rest.data());
      ++counts_.filters_written;
      return;
    }
    delete_node(p, i);
    add_node(p, j);
  }

  // The nodes of one protocol in list order: the kernel numbers them in
  // that order within their priorities, IPv4 and IPv6 apart.
  static std::vector<std::size_t> of_protocol(const std::vector<filter_image> &list, bool ipv6) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < list.size(); ++i)
      if ((list[i].prio >= ipv6_first_prio) == ipv6) out.push_back(i);
    return out;
  }

  void rewrite(list_plan &p) {
    if (keyed(p)) {
      rewrite_keyed(p);
      return;
    }
    for (bool ipv6 : {false, true}) {
      const std::vector<std::size_t> from = of_protocol(p.from, ipv6), to = of_protocol(p.to, ipv6);
      const std::size_t n = from.size(), m = to.size();
      const std::size_t common = std::min(n, m);
      if (m > n) {
        for (std::size_t i = n; i < m; ++i) add_node(p, to[i]);
        for (std::size_t i = common; i-- > 0;) rewrite_node(p, from[i], to[i]);
        continue;
      }
      for (std::size_t i = 0; i < common; ++i) rewrite_node(p, from[i], to[i]);
      for (std::size_t i = m; i < n; ++i)
        if (!p.emptied[from[i]] && p.prios_to.count(p.from[from[i]].prio))
          delete_node(p, from[i]);
    }
    delete_trailing(p);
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

  static std::string_view table_head(const table_image &t) {
    const std::string_view l = t.line;
    return l.substr(0, l.find(u32_word) + u32_word.size());
  }

  void delete_table(const table_image &t) {
    const std::string_view rest = after(table_head(t), filter_add);
    linef(filter_delete_format, len(rest), rest.data());
    ++counts_.filters_written;
  }

  void rewrite_keyed(list_plan &p) {
    std::unordered_map<std::uint64_t, std::size_t> old_nodes, new_nodes;
    for (std::size_t i = 0; i < p.from.size(); ++i) old_nodes.emplace(key(p.from[i]), i);
    for (std::size_t i = 0; i < p.to.size(); ++i) new_nodes.emplace(key(p.to[i]), i);
    std::unordered_map<unsigned int, const table_image *> old_tables, new_tables;
    for (const table_image &t : p.from_tables) old_tables.emplace(t.table, &t);
    for (const table_image &t : p.to_tables) new_tables.emplace(t.table, &t);
    std::set<unsigned int> old_prios, new_prios;
    for (const filter_image &f : p.from) old_prios.insert(f.prio);
    for (const table_image &t : p.from_tables) old_prios.insert(t.prio);
    for (const filter_image &f : p.to) new_prios.insert(f.prio);
    for (const table_image &t : p.to_tables) new_prios.insert(t.prio);
    const auto prio_goes = [&](unsigned int prio) { return !new_prios.count(prio); };

    // A table that changes its priority goes first, with the links to it
    // and the nodes in it, and comes back below.
    std::set<unsigned int> tables_gone;
    for (const table_image &t : p.from_tables) {
      const auto n = new_tables.find(t.table);
      if (n != new_tables.end() && n->second->line == t.line) continue;
      tables_gone.insert(t.table);
    }
    for (const table_image &t : p.from_tables) {
      const auto n = new_tables.find(t.table);
      if (n == new_tables.end() || n->second->line == t.line) continue;
      for (std::size_t i = 0; i < p.from.size(); ++i)
        if (!p.emptied[i] && p.from[i].link_target == t.table) delete_node(p, i);
      delete_table(t);
      for (std::size_t i = 0; i < p.from.size(); ++i)
        if (p.from[i].table == t.table) p.emptied[i] = true;
    }
    for (const table_image &t : p.to_tables) {
      const auto o = old_tables.find(t.table);
      if (o != old_tables.end() && o->second->line == t.line) continue;
      line(t.line);
      ++counts_.filters_written;
    }
    // New places first, then the nodes that change in place, then what is
    // left of the old tree: a match that moves stands at its new place
    // before its old one goes.
    for (std::size_t i = 0; i < p.to.size(); ++i) {
      const auto o = old_nodes.find(key(p.to[i]));
      if (o == old_nodes.end() || p.emptied[o->second]) {
        line(p.to[i].line);
        ++counts_.filters_written;
      }
    }
    for (std::size_t i = 0; i < p.to.size(); ++i) {
      const auto o = old_nodes.find(key(p.to[i]));
      if (o == old_nodes.end() || p.emptied[o->second]) continue;
      const filter_image &f = p.from[o->second], &t = p.to[i];
      if (f.line == t.line) continue;
      if (p.flowids && !f.link_target && !t.link_target &&
          f.matches_without_flowid() == t.matches_without_flowid()) {
        const std::string_view rest = after(t.line, filter_add);
        linef(filter_replace_format, len(rest), rest.data());
        ++counts_.filters_written;
        continue;
      }
      delete_node(p, o->second);
      line(t.line);
      ++counts_.filters_written;
    }
    for (std::size_t i = 0; i < p.from.size(); ++i) {
      const filter_image &f = p.from[i];
      if (p.emptied[i] || new_nodes.count(key(f)) || prio_goes(f.prio)) continue;
      if (tables_gone.count(f.table)) continue;  // goes with its table
      delete_node(p, i);
    }
    for (const table_image &t : p.from_tables)
      if (!new_tables.count(t.table) && !prio_goes(t.prio)) delete_table(t);
    for (auto prio = old_prios.rbegin(); prio != old_prios.rend(); ++prio)
      if (prio_goes(*prio)) delete_prio(p, *prio);
  }

  FILE *const out_;
  const char *const dev_;
  const tree_image &from_;
  const tree_image &to_;
  std::vector<unsigned int> stable_, deleted_, added_;
  std::vector<bool> is_deleted_;
  update_counts counts_;
};

}  // namespace

update_counts write_update_batch(FILE *out, const char *dev, const tree_image &from,
                                 const tree_image &to) {
  return update_writer(out, dev, from, to).run();
}
