#include "hash_keep.h"

#include <map>
#include <string>
#include <vector>

#include "u32_ids.h"

namespace {

constexpr const char *field_names[] = {"dst", "src"};

// Each table's network name, by table id: the run's window and its place
// among the runs of that window, then the prefix its link matches. A link
// into a table comes before the links inside it, so the names are made in
// one pass.
std::map<std::uint16_t, std::string> names_of(const hash_layout &l, const hash_layout6 *ipv6,
                                              const char *list) {
  std::map<std::uint16_t, std::string> names;
  std::map<std::string, unsigned> runs;  // by window
  for (const hash_link &k : l.links) {
    const char *field = field_names[k.field == hash_field::dst ? 0 : 1];
    const hash_prefix6 *scope = ipv6 && k.scope ? &ipv6->scopes[k.scope - 1] : nullptr;
    if (in_root(k.at)) {
      std::string window =
          std::string(list) + " " + field + " " + (scope ? prefix6_text(*scope) : std::string("-"));
      const unsigned nth = ++runs[window];
      names[k.target] = window + " " + std::to_string(nth) + " -";
      continue;
    }
    const auto parent = names.find(k.at.table);
    if (parent == names.end() || !k.match) continue;
    std::string run = parent->second.substr(0, parent->second.rfind(' '));
    names[k.target] =
        run + " " + (scope ? prefix6_text(widened(*scope, *k.match)) : prefix_text(*k.match));
  }
  return names;
}

void renumber(hash_layout &l, const std::vector<std::uint16_t> &to) {
  for (hash_table &t : l.tables) t.id = to[t.id];
  for (hash_link &k : l.links) {
    if (!in_root(k.at)) k.at.table = to[k.at.table];
    k.target = to[k.target];
  }
  for (hash_place &c : l.copies)
    if (!in_root(c)) c.table = to[c.table];
}

}  // namespace

void keep_table_ids(hash_layout &ip4, hash_layout6 &ip6, const char *name4, const char *name6,
                    const kept_tables &kept, kept_tables &next) {
  struct list {
    hash_layout &layout;
    std::map<std::uint16_t, std::string> names;
    bool down;
    std::vector<std::uint16_t> to = std::vector<std::uint16_t>(last_own_table + 1, 0);
  };
  list lists[] = {{ip4, names_of(ip4, nullptr, name4), false},
                  {ip6.layout, names_of(ip6.layout, &ip6, name6), true}};
  std::vector<bool> taken(last_own_table + 1, false);
  taken[0] = true;
  // The kept numbers first, then each new network its own number if free.
  for (list &l : lists)
    for (const auto &[id, name] : l.names) {
      const std::uint16_t was = kept.id_of(name);
      if (was && !taken[was]) {
        taken[was] = true;
        l.to[id] = was;
      }
    }
  for (list &l : lists)
    for (const auto &[id, name] : l.names)
      if (!l.to[id] && !taken[id]) {
        taken[id] = true;
        l.to[id] = id;
      }
  for (list &l : lists) {
    unsigned free = l.down ? last_own_table : 1;
    for (const auto &[id, name] : l.names) {
      if (l.to[id]) continue;
      while (taken[free]) free = l.down ? free - 1 : free + 1;
      taken[free] = true;
      l.to[id] = static_cast<std::uint16_t>(free);
    }
    renumber(l.layout, l.to);
    for (const auto &[id, name] : l.names) next.keep(name, l.to[id]);
  }
}
