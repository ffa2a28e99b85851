#include "touched.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/pkt_sched.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <unordered_map>

#include "tc_request.h"
#include "text_words.h"

namespace {

// The word after `name`, or empty.
std::string_view after(const std::vector<std::string_view> &words, std::string_view name) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == name) return words[i + 1];
  return {};
}

// A number as tc reads it in `base` (16 takes a leading "0x"), up to `max`.
bool number_of(std::string_view text, int base, std::uint32_t &out, std::uint32_t max) {
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') text.remove_prefix(2);
  std::uint32_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size() || value > max)
    return false;
  out = value;
  return true;
}

// "1:0x20", "1:", "ffff:fff2" as tc reads a handle or class id.
bool tc_handle_of(std::string_view text, tc_handle &out) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uint32_t major = 0, minor = 0;
  if (!number_of(text.substr(0, colon), 16, major, 0xffff)) return false;
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.empty() && !number_of(rest, 16, minor, 0xffff)) return false;
  out = (major << 16) | minor;
  return true;
}

// A u32 handle "table:bucket:node", missing parts 0 ("79:" is table 79).
bool u32_handle_of(std::string_view text, std::uint32_t &out) {
  std::uint32_t parts[3] = {0, 0, 0};
  const std::uint32_t max[3] = {0xfff, 0xff, 0xfff};
  for (int i = 0; i < 3; ++i) {
    const std::size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    if (!part.empty() && !number_of(part, 16, parts[i], max[i])) return false;
    if (colon == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(colon + 1);
  }
  if (!text.empty()) return false;
  out = u32_handle(parts[0], parts[1], parts[2]);
  return true;
}

bool protocol_of(std::string_view name, std::uint16_t &out) {
  if (name == "ip") out = ETH_P_IP;
  else if (name == "ipv6") out = ETH_P_IPV6;
  else if (name == "all") out = ETH_P_ALL;
  else return false;
  return true;
}

// False for a line of a form this reading does not place.
bool take_line(const std::vector<std::string_view> &w, touched_parts &t) {
  const std::string_view verb = w[1];
  const bool deleted = verb == "del" || verb == "delete";
  if (w[0] == "class") {
    tc_handle id;
    if (!tc_handle_of(after(w, "classid"), id)) return false;
    t.classes.push_back(id);
    t.leaves_of.push_back(id);
    return true;
  }
  if (w[0] == "qdisc") {
    tc_handle parent, handle;
    if (!tc_handle_of(after(w, "parent"), parent)) return false;
    t.leaves_of.push_back(parent);
    if (const std::string_view h = after(w, "handle"); !h.empty()) {
      if (!tc_handle_of(h, handle)) return false;
      t.qdiscs.push_back(handle);
    }
    return true;
  }
  if (w[0] != "filter") return false;
  touched_filter f;
  f.deleted = deleted;
  if (!tc_handle_of(after(w, "parent"), f.parent) || after(w, "prio").empty()) return false;
  std::uint32_t prio = 0;
  if (!number_of(after(w, "prio"), 10, prio, 0xffff) || prio == 0) return false;
  f.prio = prio;
  if (const std::string_view proto = after(w, "protocol"); !proto.empty())
    if (!protocol_of(proto, f.protocol)) return false;
  const auto handle = std::find(w.begin(), w.end(), "handle");
  if (handle != w.end() && handle + 1 != w.end()) {
    // The handle's form is its kind's, the word after it: u32's three
    // parts, a number (hexadecimal with "0x") else.
    const std::string_view h = handle[1];
    const bool u32 = handle + 2 != w.end() && handle[2] == "u32";
    const bool hex = h.size() > 2 && h[0] == '0' && (h[1] | 0x20) == 'x';
    if (u32 ? !u32_handle_of(h, f.handle) : !number_of(h, hex ? 16 : 10, f.handle, 0xffffffffU))
      return false;
    f.named = true;
  } else if (handle != w.end()) {
    return false;
  }
  t.filters.push_back(f);
  return true;
}

template <typename Record, typename Drop>
void drop_if(std::vector<Record> &v, Drop drop) {
  v.erase(std::remove_if(v.begin(), v.end(), drop), v.end());
}

bool is_u32_table(std::uint32_t handle) {
  return handle != 0 && u32_bucket(handle) == 0 && u32_node_id(handle) == 0;
}

}  // namespace

std::map<std::string, touched_parts> touched_by_batch(std::string_view batch) {
  std::map<std::string, touched_parts> out;
  while (!batch.empty()) {
    const std::size_t end = batch.find('\n');
    const std::string_view line = batch.substr(0, end);
    batch.remove_prefix(end == std::string_view::npos ? batch.size() : end + 1);
    const std::vector<std::string_view> w = words_of(line);
    if (w.empty() || w[0].front() == '#') continue;
    const std::string_view dev = after(w, "dev");
    touched_parts &t = out[std::string(dev)];
    if (w.size() < 2 || dev.empty() || !take_line(w, t)) t.whole = true;
  }
  return out;
}

bool read_touched(dump_socket &s, int ifindex, const touched_parts &t, tc_tree &tree,
                  std::string &error) {
  // Classes first: their leaves are asked for by the handles they name.
  const std::set<tc_handle> classes(t.classes.begin(), t.classes.end());
  drop_if(tree.classes, [&](const class_record &c) { return classes.count(c.classid) != 0; });
  for (const tc_handle id : classes) {
    tc_request request(RTM_GETTCLASS, ifindex, 0, 0, id, false);
    bool found;
    if (!ask_part(s, request, RTM_NEWTCLASS, ifindex, parse_class, tree.classes, found, error))
      return false;
  }
  // Leaf queues by handle: what the lines name, what stood under the
  // classes they touch, and what those classes hold now. (A class's own
  // default queue has no handle and is in no dump either.)
  const std::set<tc_handle> parents(t.leaves_of.begin(), t.leaves_of.end());
  std::set<tc_handle> qdiscs(t.qdiscs.begin(), t.qdiscs.end());
  for (const qdisc_record &q : tree.qdiscs)
    if (parents.count(q.parent)) qdiscs.insert(q.handle);
  for (const class_record &c : tree.classes)
    if (parents.count(c.classid) && c.leaf) qdiscs.insert(c.leaf);
  qdiscs.erase(0);
  drop_if(tree.qdiscs, [&](const qdisc_record &q) {
    return parents.count(q.parent) != 0 || qdiscs.count(q.handle) != 0;
  });
  // A qdisc asked for by its handle comes with the parent the request
  // named (none); its place is the class that names it as its leaf.
  std::unordered_map<tc_handle, tc_handle> leaf_of;
  for (const class_record &c : tree.classes)
    if (c.leaf) leaf_of.emplace(c.leaf, c.classid);
  for (const tc_handle h : qdiscs) {
    tc_request request(RTM_GETQDISC, ifindex, 0, 0, h, false);
    bool found;
    if (!ask_part(s, request, RTM_NEWQDISC, ifindex, parse_qdisc, tree.qdiscs, found, error))
      return false;
    if (!found) continue;
    const auto place = leaf_of.find(h);
    // Elsewhere in the tree (a root, a leaf of a leaf): read it whole.
    if (place == leaf_of.end()) {
      tree = tc_tree{};
      return read_tree(s, ifindex, tree, error);
    }
    tree.qdiscs.back().parent = place->second;
  }
  // Filters: a priority a line names without a handle (the kernel picks
  // it, or all of the priority goes), or that the tree lacked (its root
  // list comes with it), is dumped again whole; any other by its handle,
  // a deleted u32 table with the nodes it held.
  std::set<std::pair<tc_handle, unsigned int>> known, whole;
  for (const filter_record &f : tree.filters)
    if (f.chain == 0) known.emplace(f.parent, f.prio);
  for (const touched_filter &f : t.filters)
    if (!f.named || !known.count({f.parent, f.prio})) whole.emplace(f.parent, f.prio);
  std::set<std::tuple<tc_handle, unsigned int, std::uint32_t>> named, tables;
  for (const touched_filter &f : t.filters) {
    if (whole.count({f.parent, f.prio})) continue;
    named.emplace(f.parent, f.prio, f.handle);
    if (f.deleted && is_u32_table(f.handle)) tables.emplace(f.parent, f.prio, u32_table(f.handle));
  }
  drop_if(tree.filters, [&](const filter_record &f) {
    if (f.chain != 0) return false;
    return whole.count({f.parent, f.prio}) || named.count({f.parent, f.prio, f.handle}) ||
           (f.kind == "u32" && tables.count({f.parent, f.prio, u32_table(f.handle)}));
  });
  for (const auto &[parent, prio] : whole)
    if (!run_dump(s, RTM_GETTFILTER, RTM_NEWTFILTER, ifindex, parent, parse_filter, tree.filters,
                  error, TC_H_MAKE(prio << 16, 0)))
      return false;
  for (const touched_filter &f : t.filters) {
    if (whole.count({f.parent, f.prio}) || !named.erase({f.parent, f.prio, f.handle})) continue;
    tc_request request(RTM_GETTFILTER, ifindex, f.parent,
                       TC_H_MAKE(f.prio << 16, htons(f.protocol)), f.handle, false);
    bool found;
    if (!ask_part(s, request, RTM_NEWTFILTER, ifindex, parse_filter, tree.filters, found, error))
      return false;
  }
  return tree.index(error);
}
