/*
 * Builds the tree of classes and clients from the merged circuits, noting each fault and going on,
 * so that one run reports many. build_tree opens the classes, from the nodes file or from the
 * circuits' parents, then adds the clients, then finishes rates and order. That order is needed:
 * clients find their class by its index in shape_.classes, and the ids they may ask for start
 * after the last class. The indexes hold until finish() sorts the classes.
 */
#include "tree.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "class_ids.h"
#include "format.h"
#include "names.h"
#include "sqm.h"

namespace {

// Why `name`, made of `cell`, cannot name a class or client; empty when it
// can.
std::string refusal(const std::string &name, const std::string &cell, const std::string &what) {
  if (name.empty()) {
    return format("%s %s has no letter, digit, '-' or '_' to make a name of", what.c_str(),
                  quoted(cell).c_str());
  }
  if (name.size() > longest_name) {
    return format("%s %s is longer than %zu bytes", what.c_str(), quoted(cell).c_str(),
                  longest_name);
  }
  return {};
}

// Holds references to the caller's data, which must outlive it, and serves for one tree: clients()
// moves strings out of the circuits and finish() moves the shape out.
class tree_builder {
 public:
  tree_builder(const std::string &file, const column_map &columns, circuit_list &list,
               const tree_options &options, problems &out)
      : file_(file), columns_(columns), list_(list), options_(options), out_(out) {}

  void nodes_from_file(const std::vector<node_rates> &nodes, const std::string &nodes_file);
  void nodes_from_circuits();
  void clients();
  shape finish();

 private:
  // Columns are counted from 0 inside and from 1 in a message: index 4 is reported as 5. A field
  // without a column is reported as 0.
  void fault(const circuit &c, field f, std::string message) {
    out_.add(file_, c.line, columns_.of(f) >= 0 ? columns_.of(f) + 1 : 0, std::move(message));
  }
  // Opens the class of `parent` named `name`; false when its name is
  // refused (said at `file`:`line`:`column`).
  bool open_class(const std::string &parent, const std::string &file, int line, int column,
                  int bandwidth, int limit);
  void client(circuit &c, class_shape &into);
  void client_id_of(const circuit &c, client_shape &s);

  const std::string &file_;
  const column_map &columns_;
  circuit_list &list_;
  const tree_options &options_;
  problems &out_;
  shape shape_;
  // The parent as written in the list, to its index in shape_.classes. SIZE_MAX marks a node
  // already refused, whose circuits are passed over in silence.
  std::unordered_map<std::string, std::size_t> class_of_parent_;
  // Keyed by the reworded name, so two nodes written differently that end up with one name are
  // caught.
  std::unordered_map<std::string, int> class_names_;   // name -> line
  // One map for the whole tree: a client's name may not return even in another class.
  std::unordered_map<std::string, int> client_names_;  // name -> line
  std::unordered_map<int, int> ids_;                   // id -> line
  // Set when the classes come from the circuits and no class bandwidth was given; finish() then
  // works the rates out from the clients.
  bool derived_rates_ = false;
};

bool tree_builder::open_class(const std::string &parent, const std::string &file, int line,
                              int column, int bandwidth, int limit) {
  const std::string name = reworded_name(parent);
  std::string why = refusal(name, parent, "node");
  if (why.empty() && is_default_keyword(name)) {
    why = format("node %s would be named %s, the reader's word for the default class",
                 quoted(parent).c_str(), name.c_str());
  }
  if (why.empty()) {
    // Tests and records the name in one step. It runs only for a name that passed the checks
    // above, so a refused name is never held against a later node.
    if (auto [it, fresh] = class_names_.try_emplace(name, line); !fresh) {
      why = format("node %s is named %s in the configuration, as a node of line %d is",
                   quoted(parent).c_str(), name.c_str(), it->second);
    }
  }
  if (!why.empty()) {
    out_.add(file, line, column, why);
    return false;
  }
  // The size before the push is the index the new class will have, so this must come first.
  class_of_parent_.emplace(parent, shape_.classes.size());
  shape_.classes.push_back({name, bandwidth, limit, {}, parent});
  return true;
}

void tree_builder::nodes_from_file(const std::vector<node_rates> &nodes,
                                   const std::string &nodes_file) {
  for (const node_rates &n : nodes) {
    if (!open_class(n.name, nodes_file, n.line, 0, n.bandwidth, n.limit)) {
      // emplace leaves an existing entry alone: when a node is listed twice, the second is refused
      // here and the first keeps its index and its clients.
      class_of_parent_.emplace(n.name, SIZE_MAX);
    }
  }
  for (const circuit &c : list_.circuits) {
    // Said for each such circuit, at its own line. An empty parent is left to clients(), which
    // reports it with or without a nodes file.
    if (!c.parent.empty() && !class_of_parent_.count(c.parent)) {
      fault(c, field::parent,
            format("%s %s is not a node of %s", columns_.named(field::parent).c_str(),
                   quoted(c.parent).c_str(), nodes_file.c_str()));
    }
  }
}

void tree_builder::nodes_from_circuits() {
  derived_rates_ = !options_.class_bandwidth;
  for (const circuit &c : list_.circuits) {
    // The first circuit of a parent opens the class, so a fault in the node's name points to that
    // circuit's line.
    if (c.parent.empty() || class_of_parent_.count(c.parent)) continue;
    // The 0 only fills the place until finish() has the clients to add up.
    const int bandwidth = options_.class_bandwidth.value_or(0);
    const int limit = options_.class_limit.value_or(bandwidth);
    if (!open_class(c.parent, file_, c.line, columns_.of(field::parent) + 1, bandwidth, limit)) {
      // Its circuits are not said again to be without a class.
      class_of_parent_.emplace(c.parent, SIZE_MAX);
    }
  }
}

// The reader gives a client the class id 1:N it asks for, N from 32 to
// 65534; the classes take the first of those ids, so a circuit id among
// them would push a class aside (bandaudit CHECK refuses it).
void tree_builder::client_id_of(const circuit &c, client_shape &s) {
  // In the devices layout the id is taken from the key's column, in other layouts from the id
  // column.
  const field from = columns_.layout == csv_layout::devices ? field::key : field::id;
  const std::string &cell = from == field::key ? c.key : c.id;
  const char *column = columns_.of(from) >= 0 ? columns_.named(from).c_str() : "id";
  const std::int64_t id = client_id(cell);
  // The classes are counted here, so all must be open by now. With three classes on 32 to 34, the
  // first id left for a client is 35.
  const int first = static_cast<int>(first_minor + shape_.classes.size());
  constexpr int last = static_cast<int>(last_minor);
  // A refused id leaves s.id at 0 and the client still joins its class, so the checks that follow
  // run for it as well.
  if (id < 0) {
    fault(c, from,
          format("%s %s is not a plain decimal (digits alone, no leading zero), which --ids "
                 "needs to write it as the client's id",
                 column, quoted(cell).c_str()));
  } else if (id < first || id > last) {
    const std::size_t n = shape_.classes.size();
    const std::string taken =
        n == 1 ? format("the class takes %u", first_minor)
               : format("the %zu classes take %u to %d", n, first_minor, first - 1);
    fault(c, from,
          format("%s %s is outside %d to %d, the ids a client may ask for: %s", column,
                 quoted(cell).c_str(), first, last, taken.c_str()));
  } else if (auto [it, fresh] = ids_.try_emplace(static_cast<int>(id), c.line); !fresh) {
    fault(c, from, format("id %d is the id of the circuit of line %d too", it->first, it->second));
  } else {
    s.id = it->first;
  }
}

void tree_builder::client(circuit &c, class_shape &into) {
  client_shape s;
  s.line = c.line;
  s.name = reworded_name(c.title);
  // A reworded name Jane-Doe with key 1002 becomes Jane-Doe-1002. An empty name is left empty, or
  // "-1002" would slip past the refusal below.
  if (options_.name_with_id && !s.name.empty()) s.name += "-" + reworded_name(c.key);
  if (std::string why = refusal(s.name, c.title, columns_.named(field::name)); !why.empty()) {
    fault(c, field::name, why);
    return;
  }
  // The first circuit keeps the name; the later one is reported and left out of the tree.
  if (auto [it, fresh] = client_names_.try_emplace(s.name, c.line); !fresh) {
    fault(c, field::name,
          format("%s %s is named %s in the configuration, as the circuit of line %d is "
                 "(--name-with-id adds the circuit id to every name)",
                 columns_.named(field::name).c_str(), quoted(c.title).c_str(), s.name.c_str(),
                 it->second));
    return;
  }
  // This reads the key in the devices layout, so it has to come before the key is moved away
  // below.
  if (options_.ids) client_id_of(c, s);
  if (options_.sqm) {
    const sqm_reading r = read_sqm(c.sqm);
    if (!r.ok) {
      fault(c, field::sqm,
            format("%s %s %s", columns_.named(field::sqm).c_str(), quoted(c.sqm).c_str(),
                   r.problem.c_str()));
    }
    // Empty after a refusal, as it is for a cell that asks for no queue.
    s.que = r.que;
  }
  s.bandwidth = c.download_min;
  s.limit = c.download_max;
  if (c.upload_min != c.upload_max) s.upload_min = c.upload_min;
  s.upload = c.upload_max;
  // The circuit is not looked at again: its strings and addresses move,
  // so that 60,000 circuits are not held twice.
  s.key = std::move(c.key);
  s.title = std::move(c.title);
  s.entries = std::move(c.prefixes);
  std::sort(s.entries.begin(), s.entries.end());
  into.clients.push_back(std::move(s));
}

void tree_builder::clients() {
  // Each class's room at once: grown by doubling, the clients of a large
  // class would be held up to twice over.
  std::vector<std::size_t> counts(shape_.classes.size());
  // Circuits that client() refuses later are counted too, so the room may be more than is used but
  // never too little.
  for (const circuit &c : list_.circuits) {
    const auto it = class_of_parent_.find(c.parent);
    if (it != class_of_parent_.end() && it->second != SIZE_MAX) ++counts[it->second];
  }
  for (std::size_t i = 0; i < counts.size(); ++i) shape_.classes[i].clients.reserve(counts[i]);
  for (circuit &c : list_.circuits) {
    if (c.parent.empty()) {
      fault(c, field::parent,
            format("circuit %s: %s is empty", quoted(c.key).c_str(),
                   columns_.named(field::parent).c_str()));
      continue;
    }
    // A node refused or missing is said once, at the node.
    const auto it = class_of_parent_.find(c.parent);
    if (it == class_of_parent_.end() || it->second == SIZE_MAX) continue;
    // No class is added from here on, so the reference to the class stays good during the call.
    client(c, shape_.classes[it->second]);
  }
}

// Runs last: the rates need every client in place, and sorting the classes makes the indexes in
// class_of_parent_ useless. The builder is spent afterwards.
shape tree_builder::finish() {
  shape_.default_bandwidth = options_.default_bandwidth;
  for (class_shape &k : shape_.classes) {
    std::sort(k.clients.begin(), k.clients.end(), [](const client_shape &a, const client_shape &b) {
      return key_before(a.key, b.key);
    });
    if (!derived_rates_) continue;
    // The class carries what its clients are promised, and lets the
    // fastest of them reach its ceiling.
    long long bandwidth = 0;
    int limit = 0;
    for (const client_shape &s : k.clients) {
      bandwidth += s.bandwidth;
      limit = std::max(limit, s.limit);
    }
    k.bandwidth = static_cast<int>(std::min<long long>(bandwidth, INT_MAX));
    k.limit = std::max(k.bandwidth, limit);
  }
  std::sort(shape_.classes.begin(), shape_.classes.end(),
            [](const class_shape &a, const class_shape &b) { return a.name < b.name; });
  return std::move(shape_);
}

// An empty string does not count as a number, so it sorts with the other ids.
bool all_digits(const std::string &s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Compares numbers as text, so an id of any length works without overflow. Leading zeros are
// dropped, then the shorter number is the smaller: 7 comes before 10. At equal length, byte order
// is the order of value. A zero becomes an empty text and comes before 1.
bool key_before(const std::string &a, const std::string &b) {
  const bool da = all_digits(a), db = all_digits(b);
  if (da != db) return da;
  if (da) {
    const std::size_t za = a.find_first_not_of('0'), zb = b.find_first_not_of('0');
    const std::string_view va = za == std::string::npos ? "" : std::string_view(a).substr(za);
    const std::string_view vb = zb == std::string::npos ? "" : std::string_view(b).substr(zb);
    if (va.size() != vb.size()) return va.size() < vb.size();
    if (va != vb) return va < vb;
  }
  // Reached by two ids that are not numbers, and by equal values written differently: 007 goes
  // before 7, so the order does not depend on the rows.
  return a < b;
}

shape build_tree(const std::string &file, const column_map &columns, circuit_list &list,
                 const std::vector<node_rates> *nodes, const std::string &nodes_file,
                 const tree_options &options, problems &out) {
  tree_builder b(file, columns, list, options, out);
  // A list that is there but empty is not the same as null: every parent named by a circuit is
  // then a fault.
  if (nodes) {
    b.nodes_from_file(*nodes, nodes_file);
  } else {
    b.nodes_from_circuits();
  }
  b.clients();
  return b.finish();
}
