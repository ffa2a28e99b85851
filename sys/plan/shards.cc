#include "shards.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>
#include <unordered_map>

#include "address.h"
#include "lists.h"
#include "shard_keep.h"

namespace {

class groups {
 public:
  explicit groups(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  // The group keeps its first class as its name.
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a > b) std::swap(a, b);
    parent_[b] = a;
  }

 private:
  std::vector<std::size_t> parent_;
};

struct owned_prefix {
  steer_prefix p;
  std::size_t klass;
};

bool contains(const steer_prefix &outer, const steer_prefix &inner) {
  if (outer.len > inner.len) return false;
  const unsigned int whole = outer.len / 8, rest = outer.len % 8;
  if (std::memcmp(outer.addr.data(), inner.addr.data(), whole) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (outer.addr[whole] & mask) == (inner.addr[whole] & mask);
}

// Sorted by address and then length, a prefix comes after every prefix
// that contains it; those still open form a chain, each inside the one
// before, so joining a prefix with the innermost that contains it joins
// it with all of them.
void join_overlapping(std::vector<owned_prefix> &all, groups &g) {
  std::sort(all.begin(), all.end(), [](const owned_prefix &a, const owned_prefix &b) {
    return std::tie(a.p.addr, a.p.len) < std::tie(b.p.addr, b.p.len);
  });
  std::vector<const owned_prefix *> open;
  for (const owned_prefix &o : all) {
    while (!open.empty() && !contains(open.back()->p, o.p)) open.pop_back();
    if (!open.empty()) g.join(open.back()->klass, o.klass);
    open.push_back(&o);
  }
}

// An entry of 0.0.0.0 (or ::) with ports leaves its address out of the
// filter: it matches the ports to any destination.
bool wildcard(const entry_split &e) {
  return !e.ports.empty() && (e.ipv6 ? e.any6 : e.address.rfind("0.0.0.0", 0) == 0);
}

}  // namespace

std::string default_pin_dir(const char *dev) { return std::string("/sys/fs/bpf/bandshape/") + dev; }
std::string program_pin(const std::string &dir) { return dir + "/steer"; }
std::string map_pin(const std::string &dir) { return dir + "/prefixes"; }

bool steer_prefix_of(const std::string &address, bool ipv6, steer_prefix &out) {
  const std::size_t slash = address.find('/');
  const std::string host = address.substr(0, slash);
  unsigned int len = ipv6 ? 128 : 32;
  if (slash != std::string::npos) {
    const std::string digits = address.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    len = static_cast<unsigned int>(std::stoul(digits));
    if (len > (ipv6 ? 128u : 32u)) return false;
  }
  out = {};
  // inet_pton takes the plain dotted quad only: an octet that tc would read
  // as octal or hex is refused here rather than keyed wrongly.
  if (ipv6) {
    if (inet_pton(AF_INET6, host.c_str(), out.addr.data()) != 1) return false;
    out.len = len;
  } else {
    out.addr[10] = out.addr[11] = 0xff;
    if (inet_pton(AF_INET, host.c_str(), out.addr.data() + 12) != 1) return false;
    out.len = 96 + len;
  }
  for (unsigned int bit = out.len; bit < 128; ++bit)
    out.addr[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  return true;
}

unsteerable unsteerable_client(const q_client &c, std::size_t &entry) {
  if (c.dst_nr <= 0) return c.src_nr > 0 ? unsteerable::sources_only : unsteerable::mark_only;
  entry_split e;
  steer_prefix p;
  for (entry = 0; entry < c.dst.size(); ++entry) {
    split_entry(c.dst[entry].c_str(), e);
    if (wildcard(e)) return unsteerable::wildcard;
    if (!steer_prefix_of(e.address, e.ipv6, p)) return unsteerable::unreadable;
  }
  return unsteerable::no;
}

namespace {

// Each class's kept shard in list order, or -1 for a class the kept plan
// does not name.
std::vector<int> kept_shard_of_classes(const kept_shards &kept) {
  std::vector<int> shards;
  std::unordered_map<std::string, unsigned int> seen;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    unsigned int shard = 0;
    shards.push_back(kept.shard_of(q->name, seen[q->name]++, shard) ? static_cast<int>(shard) : -1);
  }
  return shards;
}

// The groups (`order`, the largest first) that have a kept class go to
// the shard of their largest one, or all to the default shard when any
// destination reaches them; `order` keeps the others, to be balanced.
void place_kept(const std::vector<int> &kept, const std::vector<std::uint64_t> &clients,
                const std::vector<std::uint64_t> &group_clients, bool reachable,
                std::vector<unsigned int> &order, std::vector<unsigned int> &group_shard,
                shard_plan &plan) {
  std::vector<int> named_by(clients.size(), -1);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (kept[i] < 0) continue;
    int &best = named_by[plan.class_group[i]];
    if (best < 0 || clients[i] > clients[static_cast<std::size_t>(best)])
      best = static_cast<int>(i);
  }
  std::vector<unsigned int> fresh;
  for (const unsigned int group : order) {
    const int by = named_by[group];
    if (by < 0) {
      fresh.push_back(group);
      continue;
    }
    group_shard[group] =
        reachable ? default_shard : static_cast<unsigned int>(kept[static_cast<std::size_t>(by)]);
    plan.shard_clients[group_shard[group]] += group_clients[group];
  }
  order = std::move(fresh);
}

}  // namespace

shard_plan plan_shards(unsigned int count, kept_shards *kept) {
  shard_plan plan;
  plan.count = count;
  std::vector<std::uint64_t> clients;
  std::vector<owned_prefix> all;
  entry_split e;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    const std::size_t index = clients.size();
    clients.push_back(0);
    bool any = false;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      ++clients.back();
      if (c->dst_nr <= 0) any = true;
      for (const std::string &d : c->dst) {
        split_entry(d.c_str(), e);
        steer_prefix p;
        if (wildcard(e) || !steer_prefix_of(e.address, e.ipv6, p))
          any = true;
        else
          all.push_back({p, index});
      }
    }
    plan.class_unsteerable.push_back(any);
  }
  const std::size_t n = clients.size();
  groups g(n);
  join_overlapping(all, g);
  const auto &unsteered = plan.class_unsteerable;
  const bool reachable = std::find(unsteered.begin(), unsteered.end(), true) != unsteered.end();
  if (reachable)
    for (std::size_t i = 1; i < n; ++i) g.join(0, i);
  plan.class_group.resize(n);
  std::vector<std::uint64_t> group_clients(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    plan.class_group[i] = static_cast<unsigned int>(g.find(i));
    group_clients[plan.class_group[i]] += clients[i];
  }
  std::vector<unsigned int> order;
  for (std::size_t i = 0; i < n; ++i)
    if (plan.class_group[i] == i) order.push_back(static_cast<unsigned int>(i));
  plan.groups = static_cast<unsigned int>(order.size());
  std::stable_sort(order.begin(), order.end(), [&](unsigned int a, unsigned int b) {
    return group_clients[a] > group_clients[b];
  });
  plan.shard_clients.assign(std::max(count, 1u), 0);
  std::vector<unsigned int> group_shard(n, default_shard);
  if (kept && kept->count() == count)
    place_kept(kept_shard_of_classes(*kept), clients, group_clients, reachable, order, group_shard,
               plan);
  for (unsigned int group : order) {
    const auto least = std::min_element(plan.shard_clients.begin(), plan.shard_clients.end());
    group_shard[group] = static_cast<unsigned int>(least - plan.shard_clients.begin());
    *least += group_clients[group];
  }
  plan.class_shard.resize(n);
  std::vector<std::pair<std::string, unsigned int>> placed;
  std::size_t i = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get(), ++i) {
    plan.class_shard[i] = group_shard[plan.class_group[i]];
    if (kept) placed.emplace_back(q->name, plan.class_shard[i]);
  }
  if (kept) kept->keep(count, std::move(placed));
  for (owned_prefix &o : all) {
    o.p.shard = plan.class_shard[o.klass];
    plan.prefixes.push_back(o.p);
  }
  std::sort(plan.prefixes.begin(), plan.prefixes.end());
  plan.prefixes.erase(std::unique(plan.prefixes.begin(), plan.prefixes.end()), plan.prefixes.end());
  return plan;
}
