#include "hash_layout.h"

#include <algorithm>
#include <array>
#include <map>
#include <queue>
#include <tuple>

namespace {

// Trie levels: the run's own table (0) is keyed on the first octet, a /8's
// table (1) on the second, a /16's (2) on the third, a /24's (3) on the
// last.
constexpr unsigned leaf_level = 3;

// index is the line's position in the whole filter list, so comparing two indexes compares file
// order even after sorting by address.
struct keyed {
  std::uint32_t addr;
  std::uint8_t len;
  std::uint32_t index;
};

struct group {
  unsigned level;            // 1: a /8, 2: a /16, 3: a /24
  std::uint32_t begin, end;  // in the run's sorted entries
  std::uint32_t first_index, last_index;
  std::vector<std::uint32_t> children;
  int table = -1;  // the run's table number; -1: its lines stand in the parent's bucket
};

// Table numbers are local to the run, with 0 for its own table; assemble adds the run's base id.
struct local_copy {
  std::uint32_t index;
  int table;
  std::uint16_t bucket;
  std::uint16_t node;
};

// Has no node id: assemble gives it one when it places the link.
struct local_link {
  int table;
  std::uint16_t bucket;
  hash_prefix match;
  unsigned octet;
  int target;
};

// A table's network for the numbering: its first and last line, its level.
struct table_span {
  std::uint32_t first, last;
  unsigned level;
  std::uint32_t below = 0;  // the tables under it, which follow it
};

struct run_plan {
  hash_field field;
  std::uint32_t scope = 0;
  int tables = 1;
  std::vector<local_copy> copies;
  std::vector<local_link> links;
  std::vector<table_span> spans;      // by table, the run's own first
  std::uint64_t cost = 0;             // nodes visited below the run's root node, at most
  std::vector<std::uint32_t> shared;  // lines in a bucket above the leaves, in linear order
};

// On overflow, where a bucket would pass the node limit, place_run halves the run; on no_tables it
// puts the lines in the root list.
enum class run_result { planned, overflow, no_tables };

unsigned octet_of(std::uint32_t addr, unsigned octet) { return addr >> (8 * (4 - octet)) & 255; }

// How many lines of a /24 cover each of its last-octet buckets.
std::array<std::uint32_t, 256> coverage(std::span<const keyed> lines) {
  // Marks only where each line's range starts and where it has ended; the running sum below then
  // yields the counts. A /30 at .4 adds 1 at 4 and takes it off at 8, so buckets 4 to 7 count it.
  // The extra slot 256 takes the end of a /24.
  std::array<std::int64_t, 257> delta{};
  for (const keyed &k : lines) {
    unsigned lo = k.addr & 255;
    ++delta[lo];
    --delta[lo + (1u << (32 - k.len))];
  }
  std::array<std::uint32_t, 256> count{};
  std::int64_t running = 0;
  for (unsigned d = 0; d < 256; ++d) count[d] = static_cast<std::uint32_t>(running += delta[d]);
  return count;
}

class run_planner {
 public:
  run_planner(std::span<const keyed> entries, hash_field field, std::uint32_t budget,
              const hash_limits &limits)
      : sorted(spread(entries)), budget(budget), limits(limits) {
    plan.field = field;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const keyed &a, const keyed &b) { return a.addr >> 8 < b.addr >> 8; });
    build_groups();
  }

  run_result run(run_plan &out) {
    if (budget == 0) return run_result::no_tables;
    allocate();
    std::uint64_t cost = 0;
    if (!fill(-1, 0, top, cost)) return run_result::overflow;
    plan.cost = 1 + cost;
    std::sort(plan.shared.begin(), plan.shared.end());
    plan.shared.erase(std::unique(plan.shared.begin(), plan.shared.end()), plan.shared.end());
    out = std::move(plan);
    return run_result::planned;
  }

 private:
  std::vector<keyed> sorted;
  std::vector<group> groups;
  std::vector<std::uint32_t> top;  // the /8 groups
  std::uint32_t budget;
  const hash_limits &limits;
  run_plan plan;

  // Lines of /16 to /23 (IPv6 lines 16 to 23 bits into their window) as
  // the /24 networks they cover, each a copy of the line: a /16 whose
  // lines are all /16 keeps them whole, to stand in its /8 table's bucket.
  // The copies follow the line's place, so that every /24 sees its lines
  // in file order.
  static std::vector<keyed> spread(std::span<const keyed> entries) {
    bool any = false;
    for (const keyed &k : entries) any |= k.len < 24;
    if (!any) return {entries.begin(), entries.end()};
    // The /16 networks of a /16 line, and those of them with a line of
    // another length.
    std::vector<std::uint32_t> whole16, mixed;
    for (const keyed &k : entries)
      if (k.len == 16) whole16.push_back(k.addr >> 16);
    std::sort(whole16.begin(), whole16.end());
    for (const keyed &k : entries)
      if (k.len != 16 && std::binary_search(whole16.begin(), whole16.end(), k.addr >> 16))
        mixed.push_back(k.addr >> 16);
    std::sort(mixed.begin(), mixed.end());
    std::vector<keyed> out;
    out.reserve(entries.size());
    for (const keyed &k : entries) {
      const bool keep =
          k.len >= 24 ||
          (k.len == 16 && !std::binary_search(mixed.begin(), mixed.end(), k.addr >> 16));
      if (keep) {
        out.push_back(k);
        continue;
      }
      for (std::uint32_t n = 0; n < 1u << (24 - k.len); ++n)
        out.push_back(keyed{k.addr + (n << 8), 24, k.index});
    }
    return out;
  }

  std::uint32_t make_group(unsigned level, std::uint32_t begin, std::uint32_t end) {
    std::uint32_t first = sorted[begin].index, last = first;
    for (std::uint32_t i = begin; i < end; ++i) {
      first = std::min(first, sorted[i].index);
      last = std::max(last, sorted[i].index);
    }
    groups.push_back(group{level, begin, end, first, last, {}, -1});
    return static_cast<std::uint32_t>(groups.size() - 1);
  }

  void build_groups() {
    const std::uint32_t n = static_cast<std::uint32_t>(sorted.size());
    for (std::uint32_t a = 0; a < n;) {
      std::uint32_t a_end = a;
      while (a_end < n && sorted[a_end].addr >> 24 == sorted[a].addr >> 24) ++a_end;
      std::uint32_t g8 = make_group(1, a, a_end);
      top.push_back(g8);
      for (std::uint32_t b = a; b < a_end;) {
        std::uint32_t b_end = b;
        while (b_end < a_end && sorted[b_end].addr >> 16 == sorted[b].addr >> 16) ++b_end;
        std::uint32_t g16 = make_group(2, b, b_end);
        groups[g8].children.push_back(g16);
        for (std::uint32_t c = b; c < b_end;) {
          std::uint32_t c_end = c;
          while (c_end < b_end && sorted[c_end].addr >> 8 == sorted[c].addr >> 8) ++c_end;
          std::uint32_t g24 = make_group(3, c, c_end);
          groups[g16].children.push_back(g24);
          c = c_end;
        }
        b = b_end;
      }
      a = a_end;
    }
  }

  std::span<const keyed> lines(const group &g) const {
    return {sorted.data() + g.begin, sorted.data() + g.end};
  }

  // A /24 (or /16) whose every line covers it whole needs no table: its
  // lines stand in the parent table's bucket, hashed there, one node each.
  bool whole(const group &g) const {
    for (const keyed &k : lines(g))
      if (k.len != 8 * g.level) return false;
    return true;
  }

  // Tests the fullest bucket, not the number of lines: 5,000 different /32 lines spread over a /24
  // may fit where 5,000 on one address do not.
  bool leaf_fits(const group &g) const {
    std::array<std::uint32_t, 256> count = coverage(lines(g));
    return *std::max_element(count.begin(), count.end()) <= limits.nodes;
  }

  // The biggest groups get tables first, a parent before its children;
  // ties go to the group whose first line comes first, so that the same
  // file always gives the same layout.
  void allocate() {
    using candidate = std::tuple<std::uint32_t, int, std::uint32_t, std::uint32_t>;
    auto later = [](const candidate &a, const candidate &b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) < std::get<1>(b);
      return std::get<2>(a) > std::get<2>(b);
    };
    std::priority_queue<candidate, std::vector<candidate>, decltype(later)> queue(later);
    auto push = [&](std::uint32_t id) {
      const group &g = groups[id];
      queue.emplace(g.end - g.begin, -static_cast<int>(g.level), g.first_index, id);
    };
    for (std::uint32_t id : top) push(id);
    while (!queue.empty() && static_cast<std::uint32_t>(plan.tables) < budget) {
      std::uint32_t id = std::get<3>(queue.top());
      queue.pop();
      group &g = groups[id];
      if (whole(g) || (g.level == leaf_level && !leaf_fits(g))) continue;
      g.table = plan.tables++;
      for (std::uint32_t child : g.children) push(child);
    }
    // Numbered in the trie's order, not in the order handed out: a network
    // that gains or loses a line leaves the other tables their numbers, so
    // an update rewrites its nodes and no other table's.
    int next = 1;
    for (group &g : groups)
      if (g.table >= 0) g.table = next++;
    std::uint32_t first = sorted.front().index, last = first;
    for (const keyed &k : sorted) {
      first = std::min(first, k.index);
      last = std::max(last, k.index);
    }
    plan.spans.push_back(table_span{first, last, 0, static_cast<std::uint32_t>(next - 1)});
    for (group &g : groups)
      if (g.table >= 0) plan.spans.push_back(table_span{g.first_index, g.last_index, g.level, 0});
    for (std::uint32_t id : top) count_below(id);
  }

  std::uint32_t count_below(std::uint32_t id) {
    const group &g = groups[id];
    std::uint32_t n = 0;
    for (std::uint32_t child : g.children)
      if (groups[child].table >= 0) n += 1 + count_below(child);
    if (g.table >= 0) plan.spans[static_cast<std::size_t>(g.table)].below = n;
    return n;
  }

  // Fills table `table` (the run's own when `owner` is -1) with its
  // children's links or lines; `cost` is the most nodes a packet visits in
  // it and below.
  bool fill(int owner, int table, const std::vector<std::uint32_t> &children, std::uint64_t &cost) {
    const unsigned level = owner < 0 ? 0 : groups[static_cast<std::uint32_t>(owner)].level;
    cost = 0;
    for (std::uint32_t id : children) {
      const group &g = groups[id];
      const std::uint16_t bucket =
          static_cast<std::uint16_t>(octet_of(sorted[g.begin].addr, level + 1));
      if (g.table < 0) {
        std::uint64_t placed = 0;
        if (!flatten(g, table, bucket, placed)) return false;
        cost = std::max(cost, placed);
        continue;
      }
      const unsigned bits = 8 * g.level;
      const hash_prefix match{sorted[g.begin].addr & prefix_mask(bits),
                              static_cast<std::uint8_t>(bits)};
      plan.links.push_back(local_link{table, bucket, match, g.level + 1, g.table});
      std::uint64_t below = 0;
      if (g.level == leaf_level) {
        below = fill_leaf(g);
      } else if (!fill(static_cast<int>(id), g.table, g.children, below)) {
        return false;
      }
      cost = std::max<std::uint64_t>(cost, 1 + below);
    }
    return true;
  }

  // A group without a table: its lines in the parent's bucket in file
  // order, each once (a /20 spread over its /24 networks is one line).
  bool flatten(const group &g, int table, std::uint16_t bucket, std::uint64_t &placed) {
    std::vector<std::uint32_t> order;
    order.reserve(g.end - g.begin);
    for (const keyed &k : lines(g)) order.push_back(k.index);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    if (order.size() > limits.nodes) return false;
    std::uint16_t node = 0;
    for (std::uint32_t index : order)
      plan.copies.push_back(local_copy{index, table, bucket, ++node});
    if (!whole(g)) plan.shared.insert(plan.shared.end(), order.begin(), order.end());
    placed = order.size();
    return true;
  }

  // Puts a copy of each line in every bucket it covers, with node ids counted from 1 per bucket. A
  // /30 at .4 followed by a /32 at .5 gives nodes 1 and 2 in bucket 5. allocate has already
  // checked with leaf_fits that no bucket passes the limit.
  std::uint64_t fill_leaf(const group &g) {
    std::array<std::uint16_t, 256> count{};
    for (const keyed &k : lines(g)) {
      const unsigned lo = k.addr & 255;
      const unsigned hi = lo + (1u << (32 - k.len));
      for (unsigned d = lo; d < hi; ++d)
        plan.copies.push_back(
            local_copy{k.index, g.table, static_cast<std::uint16_t>(d), ++count[d]});
    }
    return *std::max_element(count.begin(), count.end());
  }
};

std::optional<hash_prefix> key_of(const hash_filter &f, hash_field field) {
  return field == hash_field::dst ? f.dst : f.src;
}

std::uint32_t scope_of(const hash_filter &f, hash_field field) {
  return field == hash_field::dst ? f.dst_scope : f.src_scope;
}

unsigned offset_of(const hash_filter &f, hash_field field) {
  return field == hash_field::dst ? f.dst_offset : f.src_offset;
}

const std::optional<hash_prefix6> &region_of(const hash_filter &f, hash_field field) {
  return field == hash_field::dst ? f.dst6 : f.src6;
}

bool disjoint6(const hash_prefix6 &a, const hash_prefix6 &b) {
  const unsigned len = std::min(a.len, b.len);
  return truncated(a, len) != truncated(b, len);
}

// Whether no packet can match both lines on this field.
bool apart_on(const hash_filter &a, const hash_filter &b, hash_field field) {
  const std::optional<hash_prefix6> &a6 = region_of(a, field), &b6 = region_of(b, field);
  if (a6 || b6) return a6 && b6 && disjoint6(*a6, *b6);
  const std::optional<hash_prefix> ka = key_of(a, field), kb = key_of(b, field);
  if (!ka || !kb) return false;
  const std::uint32_t sa = scope_of(a, field), sb = scope_of(b, field);
  if (sa != sb) return sa && sb;
  const std::uint32_t mask = prefix_mask(std::min(ka->len, kb->len));
  return (ka->addr & mask) != (kb->addr & mask);
}

bool apart(const hash_filter &a, const hash_filter &b) {
  return apart_on(a, b, hash_field::dst) || apart_on(a, b, hash_field::src);
}

struct root_item {
  bool run;
  std::uint32_t index;               // a filter, or a run in `runs`
  hash_why why = hash_why::unkeyed;  // a filter's
};

// The lines gathered for one run, and where the run stands.
struct gathered {
  hash_field field;
  std::uint32_t scope;
  std::uint32_t item;
  std::vector<std::uint32_t> lines;
};

class layout_planner {
 public:
  layout_planner(std::span<const hash_filter> filters, hash_field preferred,
                 const hash_limits &limits)
      : filters(filters),
        preferred(preferred),
        limits(limits),
        budget(limits.last_table >= limits.first_table ? limits.last_table - limits.first_table + 1u
                                                       : 0u) {}

  hash_layout plan() {
    gather();
    std::vector<root_item> placed;
    for (const root_item &item : items) {
      if (!item.run) {
        placed.push_back(item);
        continue;
      }
      const gathered &g = pending[item.index];
      place_run(g.lines, g.field, g.scope, placed);
    }
    items = std::move(placed);
    return assemble();
  }

 private:
  // A window's latest run, open to later lines, and the lines placed after
  // it that a later line must not match a packet with.
  struct window {
    std::uint32_t run;
    std::optional<hash_prefix6> area;  // IPv6: the scope's prefix
    std::vector<std::uint32_t> blockers;
  };
  using window_key = std::pair<hash_field, std::uint32_t>;

  std::span<const hash_filter> filters;
  hash_field preferred;
  const hash_limits &limits;
  std::uint32_t budget;
  std::vector<root_item> items;
  std::vector<gathered> pending;
  std::map<window_key, window> windows;
  std::vector<run_plan> runs;

  // min_len must not go below 24: coverage and fill_leaf take a line's range to lie within one
  // last octet's 256 values.
  bool usable(std::uint32_t i, hash_field field) const {
    std::optional<hash_prefix> key = key_of(filters[i], field);
    return key && key->len >= limits.min_len;
  }

  bool joins(std::uint32_t i, const window &w) const {
    for (std::uint32_t b : w.blockers)
      if (!apart(filters[i], filters[b])) return false;
    return true;
  }

  void join(std::uint32_t i, gathered &run) {
    run.lines.push_back(i);
    block(i, run.item);
  }

  // Line i now stands at item `at`: every window whose run stands before it
  // takes it as a blocker, unless i keys on that field in another scope
  // (then no line of the window shares a packet with it), or closes when i
  // matches any address there.
  void block(std::uint32_t i, std::uint32_t at) {
    const hash_filter &f = filters[i];
    for (auto it = windows.begin(); it != windows.end();) {
      const auto [field, scope] = it->first;
      window &w = it->second;
      const bool before = pending[w.run].item < at;
      const bool keyed = key_of(f, field).has_value();
      const std::optional<hash_prefix6> &region = region_of(f, field);
      if (before && !keyed && !region) {
        it = windows.erase(it);
        continue;
      }
      const bool beside = region && w.area ? disjoint6(*region, *w.area)
                                           : keyed && !region && scope_of(f, field) != scope;
      if (before && !beside) {
        if (w.blockers.size() >= limits.blockers) {
          it = windows.erase(it);
          continue;
        }
        w.blockers.push_back(i);
      }
      ++it;
    }
  }

  // Each line joins the run at the end of the list when it can (the file's
  // own runs stay as they are), else the open run of its window on the
  // preferred field, then on the other, else starts a run, else stands in
  // the root list.
  void gather() {
    const std::uint32_t n = static_cast<std::uint32_t>(filters.size());
    const hash_field other = preferred == hash_field::dst ? hash_field::src : hash_field::dst;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!items.empty() && items.back().run) {
        gathered &last = pending[items.back().index];
        if (usable(i, last.field) && scope_of(filters[i], last.field) == last.scope) {
          join(i, last);
          continue;
        }
      }
      bool done = false;
      for (hash_field field : {preferred, other}) {
        if (!usable(i, field)) continue;
        auto it = windows.find({field, scope_of(filters[i], field)});
        if (it != windows.end() && joins(i, it->second)) {
          join(i, pending[it->second.run]);
          done = true;
          break;
        }
      }
      if (done) continue;
      const std::uint32_t at = static_cast<std::uint32_t>(items.size());
      if (usable(i, preferred) || usable(i, other)) {
        const hash_field field = usable(i, preferred) ? preferred : other;
        const std::uint32_t scope = scope_of(filters[i], field);
        const std::uint32_t run = static_cast<std::uint32_t>(pending.size());
        pending.push_back(gathered{field, scope, at, {}});
        items.push_back(root_item{true, run});
        const std::optional<hash_prefix6> &region = region_of(filters[i], field);
        std::optional<hash_prefix6> area;
        if (region) area = truncated(*region, offset_of(filters[i], field));
        windows[{field, scope}] = window{run, area, {}};
        join(i, pending[run]);
        continue;
      }
      items.push_back(root_item{false, i});
      block(i, at);
    }
  }

  // A run too short, or without tables, stands in the root list as its
  // lines in file order, where the run would stand: each of them may stand
  // there, before everything placed after the run.
  void place_run(std::span<const std::uint32_t> lines, hash_field field, std::uint32_t scope,
                 std::vector<root_item> &out) {
    if (lines.size() >= limits.min_run) {
      std::vector<keyed> entries;
      entries.reserve(lines.size());
      for (std::uint32_t i : lines) {
        hash_prefix key = *key_of(filters[i], field);
        entries.push_back(keyed{key.addr, key.len, i});
      }
      run_plan plan;
      switch (run_planner(entries, field, budget, limits).run(plan)) {
        case run_result::planned:
          plan.scope = scope;
          budget -= static_cast<std::uint32_t>(plan.tables);
          out.push_back(root_item{true, static_cast<std::uint32_t>(runs.size())});
          runs.push_back(std::move(plan));
          return;
        case run_result::overflow: {
          const std::size_t mid = lines.size() / 2;
          place_run(lines.first(mid), field, scope, out);
          place_run(lines.subspan(mid), field, scope, out);
          return;
        }
        case run_result::no_tables:
          for (std::uint32_t i : lines) out.push_back(root_item{false, i, hash_why::no_table});
          return;
      }
    }
    for (std::uint32_t i : lines) out.push_back(root_item{false, i, hash_why::short_run});
  }

  // The table ids: see hash_layout.h. `ids[r][t]` is run r's table t.
  std::vector<std::vector<std::uint16_t>> number_tables() const {
    struct entry {
      table_span span;
      std::uint32_t run, table;
      bool late;
    };
    std::vector<entry> order;
    for (const root_item &item : items)
      if (item.run)
        for (std::uint32_t t = 0; t < runs[item.index].spans.size(); ++t)
          order.push_back(entry{runs[item.index].spans[t], item.index, t, false});
    // after[k]: the last line of the tables from k on (-1 past the end);
    // steady[k]: how many of them are not late. A table is late when its
    // first line comes after every line of the tables behind it outside
    // its own subtree, whose tables are all late too.
    const std::size_t n = order.size();
    std::vector<std::int64_t> after(n + 1, -1);
    std::vector<std::size_t> steady(n + 1, 0);
    for (std::size_t k = n; k-- > 0;) {
      const std::size_t end = k + 1 + order[k].span.below;
      order[k].late = order[k].span.first > after[end] && steady[k + 1] == steady[end];
      after[k] = std::max<std::int64_t>(after[k + 1], order[k].span.last);
      steady[k] = steady[k + 1] + (order[k].late ? 0 : 1);
    }
    std::stable_partition(order.begin(), order.end(), [](const entry &e) { return !e.late; });
    auto late = std::find_if(order.begin(), order.end(), [](const entry &e) { return e.late; });
    std::stable_sort(late, order.end(), [](const entry &a, const entry &b) {
      return std::tie(a.span.first, a.span.level) < std::tie(b.span.first, b.span.level);
    });
    std::vector<std::vector<std::uint16_t>> ids(runs.size());
    for (std::uint32_t r = 0; r < runs.size(); ++r) ids[r].resize(runs[r].spans.size());
    std::uint32_t next = limits.first_table;
    for (const entry &e : order) ids[e.run][e.table] = static_cast<std::uint16_t>(next++);
    return ids;
  }

  hash_layout assemble() {
    hash_layout out;
    std::vector<std::pair<std::uint32_t, hash_place>> copies;
    const std::vector<std::vector<std::uint16_t>> ids = number_tables();
    for (std::size_t k = 0; k < items.size(); ++k) {
      const std::uint32_t list = static_cast<std::uint32_t>(k / limits.nodes);
      const std::uint32_t prio = limits.first_prio + list;
      const hash_place at{prio, static_cast<std::uint16_t>(limits.first_root + list), 0,
                          static_cast<std::uint16_t>(1 + k % limits.nodes)};
      out.prios = list + 1;
      if (!items[k].run) {
        copies.emplace_back(items[k].index, at);
        out.unhashed.push_back(hash_unhashed{items[k].index, items[k].why});
        ++out.linear;
        ++out.worst;
        ++out.root_lines;
        continue;
      }
      const run_plan &run = runs[items[k].index];
      const std::vector<std::uint16_t> &id = ids[items[k].index];
      for (int t = 0; t < run.tables; ++t) out.tables.push_back(hash_table{prio, id[t]});
      out.links.push_back(hash_link{at, run.field, std::nullopt, run.scope, 1, id[0]});
      // A bucket's links first, then its lines: a bucket has one or the
      // other, never both, so this order is only for the ids.
      std::vector<std::uint16_t> used(static_cast<std::size_t>(run.tables) * 256);
      for (const local_link &l : run.links) {
        std::uint16_t &node = used[static_cast<std::size_t>(l.table) * 256 + l.bucket];
        out.links.push_back(hash_link{hash_place{prio, id[l.table], l.bucket, ++node}, run.field,
                                      l.match, run.scope, static_cast<std::uint8_t>(l.octet),
                                      id[l.target]});
      }
      for (const local_copy &c : run.copies)
        copies.emplace_back(c.index, hash_place{prio, id[c.table], c.bucket, c.node});
      ++out.runs;
      out.linear += run.shared.size();
      for (std::uint32_t i : run.shared)
        out.unhashed.push_back(hash_unhashed{i, hash_why::no_table});
      out.worst += run.cost;
      out.run_costs.push_back(hash_run{run.field, run.scope, run.cost});
    }
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::sort(out.unhashed.begin(), out.unhashed.end(),
              [](const hash_unhashed &a, const hash_unhashed &b) { return a.line < b.line; });
    out.first.assign(filters.size() + 1, 0);
    out.copies.reserve(copies.size());
    std::size_t c = 0;
    for (std::uint32_t i = 0; i < filters.size(); ++i) {
      out.first[i] = static_cast<std::uint32_t>(out.copies.size());
      for (; c < copies.size() && copies[c].first == i; ++c) out.copies.push_back(copies[c].second);
    }
    out.first[filters.size()] = static_cast<std::uint32_t>(out.copies.size());
    return out;
  }
};

}  // namespace

hash_layout plan_hash_layout(std::span<const hash_filter> filters, hash_field preferred,
                             const hash_limits &limits) {
  return layout_planner(filters, preferred, limits).plan();
}
