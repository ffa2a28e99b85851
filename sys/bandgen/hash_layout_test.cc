#include "hash_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>

namespace {

hash_prefix p(const char *text) { return parse_hash_prefix(text).value(); }

hash_filter dst(const char *text) { return hash_filter{p(text), std::nullopt}; }
hash_filter src(const char *text) { return hash_filter{std::nullopt, p(text)}; }
hash_filter both(const char *d, const char *s) { return hash_filter{p(d), p(s)}; }
hash_filter any() { return hash_filter{}; }

std::uint32_t ip(const char *text) { return p((std::string(text) + "/32").c_str()).addr; }

bool covers(const std::optional<hash_prefix> &k, std::uint32_t addr) {
  return !k || (addr & prefix_mask(k->len)) == k->addr;
}

// A filter line as the kernel sees it: the layout's prefixes plus whatever
// else the line matches, which the layout never looks at (here a port).
struct line {
  hash_filter key;
  int port = -1;  // -1: any
};

struct packet {
  std::uint32_t dst, src;
  int port;
};

bool matches(const line &l, const packet &k) {
  return covers(l.key.dst, k.dst) && covers(l.key.src, k.src) && (l.port < 0 || l.port == k.port);
}

// u32 as the kernel runs it: priorities in order, each bucket in node id
// order; a link whose keys match enters the bucket its hash key selects and
// comes back to the next node when nothing there matched.
class kernel_model {
 public:
  kernel_model(const hash_layout &layout, const std::vector<line> &lines) : lines(lines) {
    for (const hash_link &l : layout.links) add(l.at, entry{&l});
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (const hash_place &at : layout.places(i)) add(at, entry{i});
    for (std::uint32_t prio = 1; prio <= layout.prios; ++prio) roots.push_back(root_table(prio));
  }

  // The line that classifies the packet (-1: none) and the nodes visited.
  std::pair<long, std::uint64_t> classify(const packet &k) const {
    std::uint64_t visited = 0;
    for (std::uint16_t root : roots) {
      long found = walk(root, 0, k, visited);
      if (found >= 0) return {found, visited};
    }
    return {-1, visited};
  }

  const std::map<std::pair<std::uint16_t, std::uint16_t>,
                 std::map<std::uint16_t, std::variant<const hash_link *, std::size_t>>>
      &buckets() const {
    return table;
  }

 private:
  using entry = std::variant<const hash_link *, std::size_t>;
  const std::vector<line> &lines;
  std::vector<std::uint16_t> roots;
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::map<std::uint16_t, entry>> table;

  void add(const hash_place &at, entry e) {
    auto &bucket = table[{at.table, at.bucket}];
    EXPECT_TRUE(bucket.emplace(at.node, e).second)
        << "two nodes with id " << at.node << " in " << at.table << ":" << at.bucket;
  }

  long walk(std::uint16_t t, std::uint16_t b, const packet &k, std::uint64_t &visited) const {
    auto it = table.find({t, b});
    if (it == table.end()) return -1;
    for (const auto &[node, e] : it->second) {
      ++visited;
      if (const std::size_t *i = std::get_if<std::size_t>(&e)) {
        if (matches(lines[*i], k)) return static_cast<long>(*i);
        continue;
      }
      const hash_link *l = std::get<const hash_link *>(e);
      const std::uint32_t addr = l->field == hash_field::dst ? k.dst : k.src;
      if (!covers(l->match, addr)) continue;
      const std::uint16_t bucket =
          static_cast<std::uint16_t>((addr & octet_mask(l->octet)) >> (8 * (4 - l->octet)));
      long found = walk(l->target, bucket, k, visited);
      if (found >= 0) return found;
    }
    return -1;
  }
};

long first_match(const std::vector<line> &lines, const packet &k) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (matches(lines[i], k)) return static_cast<long>(i);
  return -1;
}

std::vector<hash_filter> keys(const std::vector<line> &lines) {
  std::vector<hash_filter> out;
  for (const line &l : lines) out.push_back(l.key);
  return out;
}

// Every structural promise: ids in range and distinct, links to tables that
// exist, tables made in ascending priority, and each line's copies in its
// run's priority.
void check_structure(const hash_layout &layout, const hash_limits &limits) {
  std::set<std::uint16_t> ids;
  std::uint32_t prio = 1;
  for (const hash_table &t : layout.tables) {
    EXPECT_GE(t.id, limits.first_table);
    EXPECT_LE(t.id, limits.last_table);
    EXPECT_TRUE(ids.insert(t.id).second);
    EXPECT_GE(t.prio, prio);
    prio = t.prio;
  }
  for (const hash_link &l : layout.links) {
    EXPECT_TRUE(ids.count(l.target)) << l.target;
    EXPECT_GE(l.at.node, 1);
    EXPECT_LE(l.at.node, limits.nodes);
  }
  for (const hash_place &at : layout.copies) {
    EXPECT_GE(at.node, 1);
    EXPECT_LE(at.node, limits.nodes);
    EXPECT_TRUE(in_root(at) ? at.table == root_table(at.prio) && at.bucket == 0
                            : ids.count(at.table));
  }
}

// Random lines of every kind, clustered in a few networks so that they
// overlap, and packets mostly aimed at them.
struct random_case {
  std::vector<line> lines;
  std::vector<packet> packets;
};

random_case make_case(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  auto pick = [&](std::uint32_t k) { return static_cast<std::uint32_t>(rng() % k); };
  const std::uint32_t nets[] = {ip("10.1.2.0"), ip("10.1.3.0"), ip("10.2.0.0"), ip("192.168.7.0"),
                                ip("10.1.2.128")};
  auto address = [&]() { return nets[pick(5)] + pick(4) * 64 + pick(3); };
  auto prefix = [&]() -> std::optional<hash_prefix> {
    const std::uint32_t r = pick(100);
    if (r < 15) return std::nullopt;
    unsigned len = r < 60 ? 32 : r < 75 ? 24 + pick(8) : r < 90 ? pick(33) : 8 + pick(17);
    return hash_prefix{address() & prefix_mask(len), static_cast<std::uint8_t>(len)};
  };
  random_case c;
  for (std::size_t i = 0; i < n; ++i) {
    line l{{prefix(), pick(3) ? std::nullopt : prefix()}, pick(4) ? -1 : static_cast<int>(pick(3))};
    if (pick(10) == 0) std::swap(l.key.dst, l.key.src);
    c.lines.push_back(l);
  }
  for (int i = 0; i < 400; ++i) {
    packet k{address(), address(), static_cast<int>(pick(4))};
    if (pick(8) == 0) k.dst = static_cast<std::uint32_t>(rng());
    c.packets.push_back(k);
  }
  return c;
}

TEST(HashLayout, PlacesEachLineInItsBuckets) {
  // Eight lines under 10.1.2.0/24 (a /32, a /30 covering 4..7, a /32 with
  // ports twice, a /24) and one under 10.1.3.0/24.
  std::vector<hash_filter> f = {dst("10.1.2.5/32"), dst("10.1.2.4/30"), dst("10.1.2.5/32"),
                                dst("10.1.2.9/32"), dst("10.1.2.5/32"), dst("10.1.3.1/32"),
                                dst("10.1.2.0/24"), dst("10.1.2.6/32")};
  hash_layout layout = plan_hash_layout(f, hash_field::dst);
  ASSERT_EQ(layout.tables.size(), 5u);  // run, 10/8, 10.1/16, 10.1.2/24, 10.1.3/24
  EXPECT_EQ(layout.runs, 1u);
  EXPECT_EQ(layout.linear, 0u);
  const std::uint16_t leaf = 4;  // the bigger /24 gets its table first
  using v = std::vector<hash_place>;
  auto at = [&](std::uint16_t table, std::uint16_t bucket, std::uint16_t node) {
    return hash_place{1, table, bucket, node};
  };
  EXPECT_EQ(v(layout.places(0).begin(), layout.places(0).end()), v({at(leaf, 5, 1)}));
  EXPECT_EQ(v(layout.places(1).begin(), layout.places(1).end()),
            v({at(leaf, 4, 1), at(leaf, 5, 2), at(leaf, 6, 1), at(leaf, 7, 1)}));
  EXPECT_EQ(v(layout.places(2).begin(), layout.places(2).end()), v({at(leaf, 5, 3)}));
  EXPECT_EQ(v(layout.places(4).begin(), layout.places(4).end()), v({at(leaf, 5, 4)}));
  EXPECT_EQ(v(layout.places(5).begin(), layout.places(5).end()), v({at(5, 1, 1)}));
  ASSERT_EQ(layout.places(6).size(), 256u);
  EXPECT_EQ(layout.places(6)[5], at(leaf, 5, 5));
  EXPECT_EQ(layout.places(6)[0], at(leaf, 0, 1));
  EXPECT_EQ(v(layout.places(7).begin(), layout.places(7).end()), v({at(leaf, 6, 3)}));
  // Root link, /8, /16, /24 link, then the five lines of bucket 5.
  EXPECT_EQ(layout.worst, 1u + 1 + 1 + 1 + 5);
  ASSERT_EQ(layout.links.size(), 5u);
  EXPECT_EQ(layout.links[0].at, (hash_place{1, 0x800, 0, 1}));
  EXPECT_FALSE(layout.links[0].match);
  EXPECT_EQ(layout.links[0].octet, 1);
}

TEST(HashLayout, UnhashableLinesKeepTheirPlaceBetweenRuns) {
  std::vector<hash_filter> f;
  for (int i = 0; i < 8; ++i) f.push_back(dst(("10.0.0." + std::to_string(i) + "/32").c_str()));
  f.push_back(dst("10.0.0.0/8"));  // a catch-all after the first run
  f.push_back(any());              // a mark-only line
  for (int i = 0; i < 8; ++i) f.push_back(src(("10.9.0." + std::to_string(i) + "/32").c_str()));
  f.push_back(both("0.0.0.0/0", "10.9.0.1/32"));  // joins the source run
  f.push_back(dst("10.0.0.1/32"));                // too few to be a run of its own
  hash_layout layout = plan_hash_layout(f, hash_field::dst);
  EXPECT_EQ(layout.runs, 2u);
  EXPECT_EQ(layout.places(8)[0], (hash_place{1, 0x800, 0, 2}));
  EXPECT_EQ(layout.places(9)[0], (hash_place{1, 0x800, 0, 3}));
  EXPECT_EQ(layout.links[4].at, (hash_place{1, 0x800, 0, 4}));
  EXPECT_EQ(layout.links[4].field, hash_field::src);
  EXPECT_FALSE(in_root(layout.places(18)[0]));
  EXPECT_EQ(layout.places(19)[0], (hash_place{1, 0x800, 0, 5}));
  EXPECT_EQ(layout.linear, 3u);
}

TEST(HashLayout, RootListsFillOnePriorityAfterAnother) {
  std::vector<hash_filter> f(10, any());
  hash_limits limits;
  limits.nodes = 4;
  hash_layout layout = plan_hash_layout(f, hash_field::dst, limits);
  EXPECT_EQ(layout.prios, 3u);
  EXPECT_EQ(layout.places(3)[0], (hash_place{1, 0x800, 0, 4}));
  EXPECT_EQ(layout.places(4)[0], (hash_place{2, 0x801, 0, 1}));
  EXPECT_EQ(layout.places(9)[0], (hash_place{3, 0x802, 0, 2}));
  EXPECT_EQ(layout.worst, 10u);
  EXPECT_TRUE(layout.tables.empty());
}

// Keys of different scopes (IPv6 lines whose address bits before the
// window differ) never share a run: each run's root link carries its
// scope. The priorities and root lists start where the limits say.
TEST(HashLayout, ScopesCutRunsAndListsStartWhereTold) {
  std::vector<hash_filter> f;
  for (std::uint32_t scope : {1u, 1u, 2u})
    for (int i = 0; i < 8; ++i) {
      hash_filter k = dst(("10.0.0." + std::to_string(i) + "/32").c_str());
      k.dst_scope = scope;
      f.push_back(k);
    }
  hash_limits limits;
  limits.first_prio = 32768;
  limits.first_root = 0x803;
  hash_layout layout = plan_hash_layout(f, hash_field::dst, limits);
  EXPECT_EQ(layout.runs, 2u);
  EXPECT_EQ(layout.prios, 1u);
  ASSERT_EQ(layout.links.size(), 8u);  // root link, /8, /16 and /24 of each run
  EXPECT_EQ(layout.links[0].at, (hash_place{32768, 0x803, 0, 1}));
  EXPECT_EQ(layout.links[0].scope, 1u);
  EXPECT_EQ(layout.links[4].at, (hash_place{32768, 0x803, 0, 2}));
  EXPECT_EQ(layout.links[4].scope, 2u);
  // The same key in both scopes: one copy in each run's leaf table.
  EXPECT_NE(layout.places(0)[0].table, layout.places(16)[0].table);
  EXPECT_EQ(layout.places(0)[0].table, layout.places(8)[0].table);
  for (const hash_table &t : layout.tables) EXPECT_EQ(t.prio, 32768u);
}

// Lines of three windows in turn (three allocations in billing order):
// each window fills one run wherever its lines stand.
TEST(HashLayout, WindowsGatherTheirLinesInAnyOrder) {
  std::vector<hash_filter> f;
  for (int i = 0; i < 90; ++i) {
    const std::uint32_t scope = 1 + i % 3;
    hash_filter k =
        dst(("10." + std::to_string(scope) + ".0." + std::to_string(i) + "/32").c_str());
    k.dst_scope = scope;
    f.push_back(k);
  }
  hash_layout layout = plan_hash_layout(f, hash_field::dst);
  EXPECT_EQ(layout.runs, 3u);
  EXPECT_EQ(layout.linear, 0u);
  EXPECT_EQ(layout.root_lines, 0u);
  ASSERT_EQ(layout.run_costs.size(), 3u);
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(layout.run_costs[r].scope, r + 1);
}

// A line joins its window's run past the lines after that run only when
// no packet matches both: 10.1.0.5 goes into the first run past the /16,
// 10.0.0.5 keeps its place after it (too few for a run of its own), and
// so does every line after a wildcard.
TEST(HashLayout, ALaterLineKeepsItsPlaceBehindALineItOverlaps) {
  std::vector<hash_filter> f;
  for (int i = 0; i < 8; ++i) f.push_back(dst(("10.0.0." + std::to_string(i) + "/32").c_str()));
  f.push_back(dst("10.0.0.0/16"));
  f.push_back(dst("10.1.0.5/32"));
  f.push_back(dst("10.0.0.5/32"));
  f.push_back(any());
  f.push_back(dst("10.1.0.6/32"));
  hash_layout layout = plan_hash_layout(f, hash_field::dst);
  EXPECT_EQ(layout.runs, 1u);
  EXPECT_EQ(layout.places(8)[0], (hash_place{1, 0x800, 0, 2}));
  EXPECT_FALSE(in_root(layout.places(9)[0]));
  EXPECT_EQ(layout.places(10)[0], (hash_place{1, 0x800, 0, 3}));
  EXPECT_EQ(layout.places(11)[0], (hash_place{1, 0x800, 0, 4}));
  EXPECT_EQ(layout.places(12)[0], (hash_place{1, 0x800, 0, 5}));
}

// A network whose lines all come after the others' takes the last table
// numbers, wherever it sorts: appending a client in a new network renumbers
// no table.
TEST(HashLayout, ANetworkAddedAtTheEndTakesTheLastNumbers) {
  std::vector<hash_filter> f;
  for (int i = 0; i < 8; ++i) f.push_back(dst(("10.9.0." + std::to_string(i) + "/32").c_str()));
  const hash_layout before = plan_hash_layout(f, hash_field::dst);
  f.push_back(dst("10.1.0.1/32"));
  const hash_layout after = plan_hash_layout(f, hash_field::dst);
  ASSERT_EQ(after.tables.size(), before.tables.size() + 2);  // 10.1/16, 10.1.0/24
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(after.places(i)[0], before.places(i)[0]);
  EXPECT_EQ(after.places(8)[0].table, before.tables.size() + 2);
}

TEST(HashLayout, OneAddressClientsCostTheSameWhereverTheyStand) {
  std::vector<hash_filter> f;
  for (std::uint32_t i = 0; i < 60000; ++i)
    f.push_back(hash_filter{hash_prefix{ip("10.16.0.1") + i, 32}, std::nullopt});
  hash_layout layout = plan_hash_layout(f, hash_field::dst);
  EXPECT_EQ(layout.linear, 0u);
  EXPECT_EQ(layout.worst, 5u);  // root link, /8, /16 and /24 links, the line
  EXPECT_EQ(layout.tables.size(), 3u + 235);
}

TEST(HashLayout, TablesRunOutOnTheSmallestNetworksFirst) {
  std::vector<hash_filter> f;
  for (int i = 0; i < 20; ++i) f.push_back(dst(("10.0.1." + std::to_string(i) + "/32").c_str()));
  for (int i = 0; i < 3; ++i) f.push_back(dst(("10.0.2." + std::to_string(i) + "/32").c_str()));
  hash_limits limits;
  limits.last_table = 4;  // run, /8, /16 and one /24
  hash_layout layout = plan_hash_layout(f, hash_field::dst, limits);
  EXPECT_EQ(layout.tables.size(), 4u);
  EXPECT_EQ(layout.linear, 3u);
  EXPECT_EQ(layout.places(20)[0], (hash_place{1, 3, 2, 1}));  // the /16 table's bucket 2
  EXPECT_EQ(layout.places(22)[0], (hash_place{1, 3, 2, 3}));
  EXPECT_EQ(layout.places(0)[0], (hash_place{1, 4, 0, 1}));
  ASSERT_EQ(layout.unhashed.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(layout.unhashed[i].line, 20 + i);
    EXPECT_EQ(layout.unhashed[i].why, hash_why::no_table);
  }
}

// Where a list takes keys from 16 bits (IPv6 lines that reach 16 bits into
// their window): a /16 alone in its network stands in its /8 table's
// bucket, one node; a /20 over earlier /32 lines is copied into the /24
// networks it covers, behind them in the one that has a table of its own,
// and a later /32 there stays behind it.
TEST(HashLayout, SixteenBitKeysStandInTheTablesAboveTheLeaves) {
  std::vector<line> lines;
  for (int i = 0; i < 8; ++i)
    lines.push_back({dst(("10.1.2." + std::to_string(i) + "/32").c_str())});
  lines.push_back({dst("10.7.0.0/16")});
  lines.push_back({dst("10.1.0.0/20")});
  lines.push_back({dst("10.1.2.3/32"), 80});
  hash_limits limits;
  limits.min_len = 16;
  const hash_layout layout = plan_hash_layout(keys(lines), hash_field::dst, limits);
  check_structure(layout, limits);
  EXPECT_EQ(layout.runs, 1u);
  EXPECT_EQ(layout.root_lines, 0u);
  EXPECT_EQ(layout.linear, 0u);
  ASSERT_EQ(layout.places(8).size(), 1u);
  EXPECT_EQ(layout.places(8)[0].bucket, 7);
  EXPECT_EQ(layout.places(9).size(), 15u + 256u);
  const kernel_model model(layout, lines);
  const struct {
    const char *dst;
    int port;
    long want;
  } probes[] = {{"10.1.2.3", 80, 3},
                {"10.1.2.9", 80, 9},
                {"10.1.5.1", 0, 9},
                {"10.7.200.1", 0, 8},
                {"10.1.16.1", 0, -1}};
  for (const auto &k : probes) {
    const auto [found, visited] = model.classify({ip(k.dst), 0, k.port});
    EXPECT_EQ(found, k.want) << k.dst;
    EXPECT_LE(visited, layout.worst);
  }
  // A packet of 10.7/16 visits the root link, the /8 link and the line;
  // the worst is 10.1.2.3's: four links, its /32, the /20, the later /32.
  EXPECT_EQ(model.classify({ip("10.7.0.1"), 0, 0}).second, 3u);
  EXPECT_EQ(layout.worst, 1u + 1 + 1 + 1 + 3);
  // IPv4 lists key from /24: both stay in the root list.
  const hash_layout plain = plan_hash_layout(keys(lines), hash_field::dst);
  EXPECT_TRUE(in_root(plain.places(8)[0]));
  EXPECT_TRUE(in_root(plain.places(9)[0]));
}

struct random_layouts : testing::TestWithParam<int> {};

// First match kept for every packet, whatever the limits force: few tables
// (networks without their own), small buckets (runs split), short runs.
TEST_P(random_layouts, SameFirstMatchAsTheLinearList) {
  const int seed = GetParam();
  random_case c =
      make_case(static_cast<std::uint32_t>(seed), 40 + 37 * static_cast<std::size_t>(seed));
  hash_limits limits;
  if (seed % 3 == 1) limits.last_table = static_cast<std::uint16_t>(2 + seed % 7);
  if (seed % 4 == 2) limits.nodes = 6;
  if (seed % 2) limits.min_run = 2;
  std::vector<hash_filter> k = keys(c.lines);
  // Keys from /24, as IPv4 lists take them, and from /16, as IPv6 lists do.
  for (auto [preferred, min_len] :
       {std::pair{hash_field::dst, 24}, std::pair{hash_field::src, 24},
        std::pair{hash_field::dst, 16}, std::pair{hash_field::src, 16}}) {
    limits.min_len = static_cast<std::uint8_t>(min_len);
    hash_layout layout = plan_hash_layout(k, preferred, limits);
    check_structure(layout, limits);
    kernel_model model(layout, c.lines);
    for (const packet &pk : c.packets) {
      auto [found, visited] = model.classify(pk);
      EXPECT_EQ(found, first_match(c.lines, pk));
      EXPECT_LE(visited, layout.worst);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, random_layouts, testing::Range(0, 24));

}  // namespace
