/*
 * Plans the layout in two stages. layout_planner cuts the ordered lines into root items, each a
 * single line or a run, and a run_planner builds the trie of each run that is long enough,
 * numbering its tables from 0. assemble then walks the items and turns those local numbers into
 * final table, priority and node ids. Items stay in file order throughout, which is what keeps the
 * first match, and each planned run takes its tables out of a shared budget, so earlier runs are
 * served first.
 */
#include "hash_layout.h"

#include <algorithm>
#include <array>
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
  // The smallest line index in the group; allocate breaks ties with it.
  std::uint32_t first_index;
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

struct run_plan {
  hash_field field;
  std::uint32_t scope = 0;
  // Starts at 1 because the run's own table counts against the budget too.
  int tables = 1;
  std::vector<local_copy> copies;
  std::vector<local_link> links;
  std::uint64_t cost = 0;  // nodes visited below the run's root node, at most
  std::uint64_t linear = 0;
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
      : sorted(entries.begin(), entries.end()), budget(budget), limits(limits) {
    plan.field = field;
    // Sorting on the upper 24 bits makes each /8, /16 and /24 one contiguous range. The sort must
    // be stable: lines of one /24 keep their file order, and fill_leaf numbers nodes in that
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const keyed &a, const keyed &b) { return a.addr >> 8 < b.addr >> 8; });
    build_groups();
  }

  // May be called once, since it moves the plan out; on any result but planned, out is left
  // untouched.
  run_result run(run_plan &out) {
    if (budget == 0) return run_result::no_tables;
    allocate();
    std::uint64_t cost = 0;
    if (!fill(-1, 0, top, cost)) return run_result::overflow;
    // The 1 is the run's own link in the root list. With /8, /16 and /24 links and five lines in
    // the deepest bucket, the cost is 1 + 3 + 5 = 9.
    plan.cost = 1 + cost;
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

  // Returns a position in groups, not a pointer or reference, because a later push_back may move
  // the elements.
  std::uint32_t make_group(unsigned level, std::uint32_t begin, std::uint32_t end) {
    std::uint32_t first = sorted[begin].index;
    for (std::uint32_t i = begin; i < end; ++i) first = std::min(first, sorted[i].index);
    groups.push_back(group{level, begin, end, first, {}, -1});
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
    // The queue puts the greatest element on top, so this returns true when a should wait for b:
    // fewer lines, then a deeper level (levels are stored negated), then a later first line.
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
    // plan.tables already counts the run's own table, so a budget of 1 gives no group a table.
    while (!queue.empty() && static_cast<std::uint32_t>(plan.tables) < budget) {
      std::uint32_t id = std::get<3>(queue.top());
      queue.pop();
      group &g = groups[id];
      // No table is spent on such a /24. It has at least as many lines as its fullest bucket, so
      // it cannot stand flat either, and fill reports the overflow.
      if (g.level == leaf_level && !leaf_fits(g)) continue;
      g.table = plan.tables++;
      // Children become candidates only once their parent has a table, so no table is left without
      // a link to it.
      for (std::uint32_t child : g.children) push(child);
    }
    // Numbered in the trie's order, not in the order handed out: a network
    // that gains or loses a line leaves the other tables their numbers, so
    // an update rewrites its nodes and no other table's.
    int next = 1;
    for (group &g : groups)
      if (g.table >= 0) g.table = next++;
  }

  // Fills table `table` (the run's own when `owner` is -1) with its
  // children's links or lines; `cost` is the most nodes a packet visits in
  // it and below.
  bool fill(int owner, int table, const std::vector<std::uint32_t> &children, std::uint64_t &cost) {
    // A table at one level is keyed on the next octet: the run's own table, level 0, on octet 1,
    // and a /16's table, level 2, on octet 3.
    const unsigned level = owner < 0 ? 0 : groups[static_cast<std::uint32_t>(owner)].level;
    cost = 0;
    for (std::uint32_t id : children) {
      const group &g = groups[id];
      const std::uint16_t bucket =
          static_cast<std::uint16_t>(octet_of(sorted[g.begin].addr, level + 1));
      if (g.table < 0) {
        // A group without a table brings all the lines of its subtree into this one bucket, so the
        // whole group has to fit, whatever its level.
        if (g.end - g.begin > limits.nodes) return false;
        flatten(g, table, bucket);
        cost = std::max<std::uint64_t>(cost, g.end - g.begin);
        continue;
      }
      // The link matches the group's whole prefix, 16 bits for a /16, and names the octet that
      // selects the bucket in the target table, here the third.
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
      // A maximum, not a sum: the children differ in this octet, so each has a bucket to itself
      // and a packet enters only one of them.
      cost = std::max<std::uint64_t>(cost, 1 + below);
    }
    return true;
  }

  void flatten(const group &g, int table, std::uint16_t bucket) {
    std::vector<std::uint32_t> order;
    order.reserve(g.end - g.begin);
    for (const keyed &k : lines(g)) order.push_back(k.index);
    // The lines come in grouped by /24, so a /16 held in one bucket needs this sort to get its
    // file order back; node ids decide which line is tried first.
    std::sort(order.begin(), order.end());
    std::uint16_t node = 0;
    for (std::uint32_t index : order)
      plan.copies.push_back(local_copy{index, table, bucket, ++node});
    plan.linear += order.size();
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

// One node of the root lists.
struct root_item {
  bool run;
  std::uint32_t index;  // a filter, or a run in `runs`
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
    cut_runs();
    return assemble();
  }

 private:
  std::span<const hash_filter> filters;
  hash_field preferred;
  const hash_limits &limits;
  // Tables left for the runs still to come. It starts at the size of the id range, 2,047 for ids 1
  // to 0x7ff, or at 0 when the range is empty.
  std::uint32_t budget;
  std::vector<root_item> items;
  std::vector<run_plan> runs;

  // min_len must not go below 24: coverage and fill_leaf take a line's range to lie within one
  // last octet's 256 values.
  bool usable(std::uint32_t i, hash_field field) const {
    std::optional<hash_prefix> key = key_of(filters[i], field);
    return key && key->len >= limits.min_len;
  }

  // Greedy: a run goes on while its field serves; a new one starts on the
  // preferred field when it can.
  void cut_runs() {
    const std::uint32_t n = static_cast<std::uint32_t>(filters.size());
    const hash_field other = preferred == hash_field::dst ? hash_field::src : hash_field::dst;
    std::optional<hash_field> field;
    std::uint32_t begin = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      // Scopes are compared with the run's first line, so all lines of a run share one scope and a
      // single root link can stand for them.
      if (field && usable(i, *field) &&
          scope_of(filters[i], *field) == scope_of(filters[begin], *field))
        continue;
      // The finished run is placed before line i is looked at again, so its items come before
      // anything line i adds. The same line may then open the next run.
      if (field) place_run(begin, i, *field);
      field.reset();
      if (usable(i, preferred)) {
        field = preferred;
      } else if (usable(i, other)) {
        field = other;
      } else {
        items.push_back(root_item{false, i});
        continue;
      }
      begin = i;
    }
    if (field) place_run(begin, n, *field);
  }

  void place_run(std::uint32_t begin, std::uint32_t end, hash_field field) {
    // Every path through here adds the lines from begin to end to items in file order, whether as
    // runs, as single lines or as a mix after a split.
    if (end - begin >= limits.min_run) {
      std::vector<keyed> entries;
      entries.reserve(end - begin);
      for (std::uint32_t i = begin; i < end; ++i) {
        hash_prefix key = *key_of(filters[i], field);
        entries.push_back(keyed{key.addr, key.len, i});
      }
      run_plan plan;
      switch (run_planner(entries, field, budget, limits).run(plan)) {
        case run_result::planned:
          plan.scope = scope_of(filters[begin], field);
          // Only a planned run pays for its tables; an attempt that overflowed leaves the budget
          // as it was.
          budget -= static_cast<std::uint32_t>(plan.tables);
          items.push_back(root_item{true, static_cast<std::uint32_t>(runs.size())});
          runs.push_back(std::move(plan));
          return;
        case run_result::overflow: {
          // With 5,000 lines for one /32 and a limit of 4,095 nodes, the run splits into two of
          // 2,500, each with its own trie and root link. The first half goes first, so its lines
          // are still tried first.
          const std::uint32_t mid = begin + (end - begin) / 2;
          place_run(begin, mid, field);
          place_run(mid, end, field);
          return;
        }
        case run_result::no_tables:
          break;
      }
    }
    // Reached by runs that are too short and by those that find no table left.
    for (std::uint32_t i = begin; i < end; ++i) items.push_back(root_item{false, i});
  }

  hash_layout assemble() {
    hash_layout out;
    std::vector<std::pair<std::uint32_t, hash_place>> copies;
    std::uint32_t next_table = limits.first_table;
    for (std::size_t k = 0; k < items.size(); ++k) {
      // Root lists are filled one after another. With a limit of 4 nodes, item 3 is node 4 of the
      // first priority and item 4 is node 1 of the second.
      const std::uint32_t list = static_cast<std::uint32_t>(k / limits.nodes);
      const std::uint32_t prio = limits.first_prio + list;
      const hash_place at{prio, static_cast<std::uint16_t>(limits.first_root + list), 0,
                          static_cast<std::uint16_t>(1 + k % limits.nodes)};
      out.prios = list + 1;
      if (!items[k].run) {
        copies.emplace_back(items[k].index, at);
        ++out.linear;
        // A packet that matches nothing walks past every root item, so the bound adds up over the
        // items.
        ++out.worst;
        continue;
      }
      const run_plan &run = runs[items[k].index];
      // The run's tables take consecutive ids from here on. The budget in place_run keeps them
      // within last_table.
      const std::uint16_t base = static_cast<std::uint16_t>(next_table);
      next_table += static_cast<std::uint32_t>(run.tables);
      for (int t = 0; t < run.tables; ++t)
        out.tables.push_back(hash_table{prio, static_cast<std::uint16_t>(base + t)});
      // The root link leads to the run's own table, local number 0, and hashes on the first octet.
      out.links.push_back(hash_link{at, run.field, std::nullopt, run.scope, 1, base});
      // A bucket's links first, then its lines: a bucket has one or the
      // other, never both, so this order is only for the ids.
      std::vector<std::uint16_t> used(static_cast<std::size_t>(run.tables) * 256);
      for (const local_link &l : run.links) {
        std::uint16_t &node = used[static_cast<std::size_t>(l.table) * 256 + l.bucket];
        out.links.push_back(hash_link{
            hash_place{prio, static_cast<std::uint16_t>(base + l.table), l.bucket, ++node},
            run.field, l.match, run.scope, static_cast<std::uint8_t>(l.octet),
            static_cast<std::uint16_t>(base + l.target)});
      }
      for (const local_copy &c : run.copies)
        copies.emplace_back(c.index, hash_place{prio, static_cast<std::uint16_t>(base + c.table),
                                                c.bucket, c.node});
      ++out.runs;
      out.linear += run.linear;
      out.worst += run.cost;
    }
    // Brings the copies of each filter together. Being stable, it leaves them in the order they
    // were made, so a line copied over several buckets lists them in ascending order.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // One entry more than there are filters: places(i) reads first[i + 1], so the last filter
    // needs a closing entry.
    out.first.assign(filters.size() + 1, 0);
    out.copies.reserve(copies.size());
    std::size_t c = 0;
    for (std::uint32_t i = 0; i < filters.size(); ++i) {
      out.first[i] = static_cast<std::uint32_t>(out.copies.size());
      // c only moves forward, so one pass over the sorted copies serves all the filters.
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
