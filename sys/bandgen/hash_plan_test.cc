#include "hash_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "hash_note.h"
#include "test_lists.h"
#include "written.h"

namespace {

class HashPlan : public testing::Test {
  fresh_lists lists;
};

std::vector<std::string> batch_lines() {
  const std::string text = written(shaping(output_request::form::batch, false, true));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has(const std::string &line, const char *part) { return line.find(part) != std::string::npos; }

// 4,100 mark-only lines fill the first root list; the run after them hangs
// off the second priority, whose root list the kernel names 801:. Every
// filter comes after the last class; a table comes just before the first
// node that needs it, then the tables above it, then the link into it, so
// that each link names tables that are there and u32 finds the table
// being filled first in its list.
TEST_F(HashPlan, PrioritiesInOrderTablesJustBeforeTheirNodes) {
  add_class("k", {64, 128, 0, 1});
  for (int i = 0; i < 4100; ++i) add_client({.mark = 1 + i % 7});
  std::vector<std::string> dst;
  for (int i = 0; i < 8; ++i) dst.push_back("10.1.2." + std::to_string(i) + "/32");
  client_spec run;
  for (const std::string &d : dst) run.dst.push_back(d.c_str());
  add_client(run);

  const std::vector<std::string> lines = batch_lines();
  std::size_t last_class = 0, first_filter = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (has(lines[i], "class add") || has(lines[i], "qdisc add")) last_class = i;
    if (has(lines[i], "filter add") && first_filter == lines.size()) first_filter = i;
  }
  EXPECT_LT(last_class, first_filter);

  std::vector<std::string> prio2;
  for (const std::string &l : lines)
    if (has(l, "filter add") && has(l, " prio 2 ")) prio2.push_back(l);
  ASSERT_EQ(prio2.size(), 5 + 4u + 4 + 8);  // the last marks, tables, links, the run
  EXPECT_TRUE(has(prio2[0], "handle 801:0:1 u32 match mark")) << prio2[0];
  EXPECT_TRUE(has(prio2[4], "handle 801:0:5 u32 match mark")) << prio2[4];
  EXPECT_TRUE(has(prio2[5], "prio 2 handle 4: u32 divisor 256")) << prio2[5];
  EXPECT_TRUE(has(prio2[8], "prio 2 handle 1: u32 divisor 256")) << prio2[8];
  EXPECT_TRUE(has(prio2[9],
                  "handle 801:0:6 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 16 "
                  "link 1:"))
      << prio2[9];
  EXPECT_TRUE(has(prio2[12],
                  "handle 3:2:1 u32 ht 3:2: match ip dst 10.1.2.0/24 hashkey mask "
                  "0x000000ff at 16 link 4:"))
      << prio2[12];
  EXPECT_TRUE(has(prio2[13], "handle 4:0:1 u32 ht 4:0: match ip dst 10.1.2.0/32 flowid"))
      << prio2[13];
  // The first priority holds a full root list and nothing of the run.
  std::size_t prio1 = 0;
  for (const std::string &l : lines) prio1 += has(l, "filter add") && has(l, " prio 1 ");
  EXPECT_EQ(prio1, 4095u);
}

TEST_F(HashPlan, NoteOnlyWhenLinearLinesCostMoreThanSixteenNodes) {
  add_class("k", {64, 128, 0, 1});
  for (int i = 0; i < 16; ++i) add_client({.mark = 1});
  EXPECT_EQ(hashed_note(plan_hashed_layouts()), "");
  add_client({.dst = {"10.0.0.0/8"}, .upload = 100});
  std::string named;
  for (std::size_t i = 0; i + 1 < named_unhashed; ++i)
    named += "bandgen: not hashed: client c, mark 1: no address to key on\n";
  named += "bandgen: not hashed: police rule src 10.0.0.0/8: a prefix shorter than /24\n";
  EXPECT_EQ(hashed_note(plan_hashed_layouts()),
            "bandgen: 17 of 17 filter lines and 1 of 1 police lines are not hashed; a packet may "
            "visit up to 17 u32 nodes on the way out and 1 on the way in\n" +
                named + "bandgen: not hashed: 10 more lines: 10 without a prefix a run takes\n");
}

// The note names each line it can (the client, what the line matches, the
// police rule's address) with the reason it is not hashed: no address, an
// address tc reads its own way, a prefix too short for a run, a run too
// short, some of each list (IPv6, police rules); the rest by reason.
TEST_F(HashPlan, NoteNamesTheLinesNotHashedAndWhy) {
  add_class("k", {64, 128, 0, 1});
  for (int i = 0; i < 16; ++i)
    add_client({.dst = {("10.0.0." + std::to_string(i) + "/32").c_str()}});
  add_client({.name = "wide", .dst = {"10.0.0.0/16 80"}, .upload = 8});
  add_client({.name = "octal", .dst = {"10.0.0.010/32"}});
  add_client({.name = "ssh", .src = {"0.0.0.0/0 22"}});
  add_client({.name = "few", .dst = {"192.168.1.1/32", "192.168.1.2/32"}});
  add_client({.name = "v6", .dst = {"2001:db8::/24"}});
  for (int i = 0; i < 16; ++i) add_client({.mark = 1});
  EXPECT_EQ(hashed_note(plan_hashed_layouts()),
            "bandgen: 22 of 38 filter lines and 1 of 1 police lines are not hashed; a packet may "
            "visit up to 26 u32 nodes on the way out and 1 on the way in\n"
            "bandgen: not hashed: client wide, dst 10.0.0.0/16 dport 80: a prefix shorter than "
            "/24\n"
            "bandgen: not hashed: client octal, dst 10.0.0.010/32: an address not in plain dotted "
            "form\n"
            "bandgen: not hashed: client ssh, sport 22: no address to key on\n"
            "bandgen: not hashed: client few, dst 192.168.1.1/32: in a run of fewer than 8 "
            "lines\n"
            "bandgen: not hashed: client few, dst 192.168.1.2/32: in a run of fewer than 8 "
            "lines\n"
            "bandgen: not hashed: client c, mark 1: no address to key on\n"
            "bandgen: not hashed: client v6, dst 2001:db8::/24: in a run of fewer than 8 lines\n"
            "bandgen: not hashed: police rule src 10.0.0.0/16: a prefix shorter than /24\n"
            "bandgen: not hashed: 15 more lines: 15 without a prefix a run takes\n");
}

// A dual-stack table: the IPv4 run as before, then the IPv6 lines in a
// priority of their own whose root list the kernel names after the IPv4
// one. A /32 before the run is too short for it and stands in the root
// list; the /56 prefixes go into tables keyed on the bytes 3 to 6 of the
// destination (the words at 24 and 28 of the IPv6 header), whose ids
// count down from the last one, and a /128 among them into its /56's
// bucket, before it; the source-keyed police rules the same on the words
// at 8 and 12.
TEST_F(HashPlan, IPv6LinesHashedAfterTheIPv4Ones) {
  add_class("k", {64, 128, 0, 1});
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("10.1.2." + std::to_string(i) + "/32");
  names.push_back("2001:db8::/32");
  names.push_back("2001:db8:12:3405::1");
  for (int i = 0; i < 8; ++i) names.push_back("2001:db8:12:3" + std::to_string(i) + "00::/56");
  for (const std::string &n : names) add_client({.dst = {n.c_str()}, .upload = 10});

  const std::vector<std::string> lines = batch_lines();
  std::vector<std::string> v6, police6;
  for (const std::string &l : lines) {
    if (has(l, "protocol ipv6 parent 1:0")) v6.push_back(l);
    if (has(l, "protocol ipv6 parent ffff:")) police6.push_back(l);
  }
  const char *const want[] = {
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 801:0:1 u32 match ip6 dst "
      "2001:db8::/32 flowid 1:0x29",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fc: u32 divisor 256",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fd: u32 divisor 256",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fe: u32 divisor 256",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7ff: u32 divisor 256",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 801:0:2 u32 match ip6 dst "
      "2001:d00::/24 hashkey mask 0x000000ff at 24 link 7ff:",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7ff:b8:1 u32 ht 7ff:b8: "
      "match ip6 dst 2001:db8::/32 hashkey mask 0xff000000 at 28 link 7fe:",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fe:0:1 u32 ht 7fe:0: "
      "match ip6 dst 2001:db8::/40 hashkey mask 0x00ff0000 at 28 link 7fd:",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fd:12:1 u32 ht 7fd:12: "
      "match ip6 dst 2001:db8:12::/48 hashkey mask 0x0000ff00 at 28 link 7fc:",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fc:34:1 u32 ht 7fc:34: "
      "match ip6 dst 2001:db8:12:3405::1/128 flowid 1:0x2a",
      "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 7fc:30:1 u32 ht 7fc:30: "
      "match ip6 dst 2001:db8:12:3000::/56 flowid 1:0x2b",
  };
  ASSERT_GE(v6.size(), std::size(want) + 7);
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(v6[i], want[i]);
  bool police_link = false;
  for (const std::string &l : police6)
    police_link |= l ==
                   "filter add dev eth0 protocol ipv6 parent ffff: prio 32768 handle 7fe:0:1 "
                   "u32 ht 7fe:0: match ip6 src 2001:db8::/40 hashkey mask 0x00ff0000 at 12 "
                   "link 7fd:";
  EXPECT_TRUE(police_link);
  // The IPv4 lines are as in a file without IPv6: their run in 800:.
  for (const std::string &l : lines) {
    if (has(l, "protocol ip ") && has(l, "parent 1:0 prio 1 handle 800:")) {
      EXPECT_TRUE(has(l, "handle 800:0:1 u32 match u32 0 0 at 0")) << l;
    }
  }
}

// The two families share a device's tables: where IPv4 networks would
// take them all, the IPv6 lines still get theirs (up to their share), and
// the IPv4 networks with the fewest lines do without.
TEST_F(HashPlan, IPv6KeepsItsTablesBesideManyIPv4Networks) {
  add_class("k", {64, 128, 0, 1});
  std::vector<std::string> names;
  for (int i = 0; i < 2100; ++i)
    names.push_back("10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1/32");
  for (int i = 0; i < 300; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "2001:db8:%x:%02x00::/56", i / 256, i % 256);
    names.push_back(text);
  }
  for (const std::string &n : names) add_client({.dst = {n.c_str()}});
  const hashed_layouts l = plan_hashed_layouts();
  EXPECT_EQ(l.egress6.layout.tables.size(), 5u);  // run, two levels, two /56 groups of 256
  EXPECT_EQ(l.egress6.layout.linear, 0u);
  EXPECT_EQ(l.egress.tables.size(), 2047u - 5);
  EXPECT_EQ(l.egress6.layout.tables.back().id, 0x7ff - 4);
}

// The note counts IPv6 lines too; an IPv6 packet walks only the IPv6
// priorities, so the bound is the larger of the two families'. (A /15 is
// too short for any window; a /16 would be keyed 16 bits into the first.)
TEST_F(HashPlan, NoteCountsIPv6Lines) {
  add_class("k", {64, 128, 0, 1});
  std::vector<std::string> names;
  for (int i = 10; i < 30; ++i) names.push_back("fd" + std::to_string(i) + "::/15");
  for (const std::string &n : names) add_client({.dst = {n.c_str()}});
  add_client({.dst = {"10.0.0.0/8"}});
  std::string named = "bandgen: not hashed: client c, dst 10.0.0.0/8: a prefix shorter than /24\n";
  for (int i = 10; i < 17; ++i)
    named += "bandgen: not hashed: client c, dst fd" + std::to_string(i) +
             "::/15: a prefix shorter than /16\n";
  EXPECT_EQ(hashed_note(plan_hashed_layouts()),
            "bandgen: 21 of 21 filter lines and 0 of 0 police lines are not hashed; a packet may "
            "visit up to 20 u32 nodes on the way out and 0 on the way in\n" +
                named + "bandgen: not hashed: 13 more lines: 13 without a prefix a run takes\n");
}

// u32 as the kernel runs it on the IPv6 list: priorities in order, each
// bucket in node id order, a link entering the bucket of the address byte
// it hashes on when the packet is in its prefix, coming back when nothing
// there matched.
struct line6 {
  hash_prefix6 dst;
  int port;  // -1: any
};

using addr6 = std::array<std::uint8_t, 16>;

bool in(const hash_prefix6 &p, const addr6 &a) { return truncated({a, 128}, p.len) == p; }

class model6 {
 public:
  model6(const hash_layout6 &l6, const std::vector<line6> &lines) : l6(l6), lines(lines) {
    for (const hash_link &k : l6.layout.links)
      table[{k.at.table, k.at.bucket}].emplace(k.at.node, &k);
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (const hash_place &at : l6.layout.places(i))
        EXPECT_TRUE((table[{at.table, at.bucket}].emplace(at.node, i).second));
  }

  // The line that classifies the packet (-1: none).
  long classify(const addr6 &dst, int port, std::uint64_t &visited) const {
    for (std::uint32_t list = 0; list < l6.layout.prios; ++list) {
      const long found = walk(0x800 + list, 0, dst, port, visited);
      if (found >= 0) return found;
    }
    return -1;
  }

 private:
  using entry = std::variant<const hash_link *, std::size_t>;
  const hash_layout6 &l6;
  const std::vector<line6> &lines;
  std::map<std::pair<unsigned, unsigned>, std::map<unsigned, entry>> table;

  long walk(unsigned t, unsigned b, const addr6 &dst, int port, std::uint64_t &visited) const {
    const auto it = table.find({t, b});
    if (it == table.end()) return -1;
    for (const auto &[node, e] : it->second) {
      ++visited;
      if (const std::size_t *i = std::get_if<std::size_t>(&e)) {
        const line6 &l = lines[*i];
        if (in(l.dst, dst) && (l.port < 0 || l.port == port)) return static_cast<long>(*i);
        continue;
      }
      const hash_link &k = *std::get<const hash_link *>(e);
      const hash_prefix6 &scope = l6.scopes[k.scope - 1];
      if (!in(k.match ? widened(scope, *k.match) : scope, dst)) continue;
      // A scope is as long as its window's offset.
      const long found = walk(k.target, dst[scope.len / 8 + k.octet - 1u], dst, port, visited);
      if (found >= 0) return found;
    }
    return -1;
  }
};

// Random IPv6 tables (delegated /56 and /64 prefixes, hosts, wider /48 and
// /32 prefixes, ports, the odd wildcard) in two scopes: every packet gets
// the first matching line of the file, and no more nodes than the bound.
TEST_F(HashPlan, IPv6FirstMatchKeptOnRandomTables) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    fresh_lists reset;
    std::mt19937 engine(seed);
    const auto rng = [&engine] { return static_cast<unsigned>(engine()); };
    add_class("k", {64, 128, 0, 1});
    const char *nets[] = {"2001:db8:", "2001:db9:", "fd00:77:"};
    std::vector<std::string> entries;
    std::vector<line6> lines;
    for (int i = 0; i < 400; ++i) {
      const unsigned r = rng() % 100;
      const unsigned len = r < 60 ? 56 : r < 75 ? 64 : r < 90 ? 128 : r < 96 ? 48 : r < 98 ? 32 : 0;
      char text[80];
      std::snprintf(text, sizeof text, "%s%x:%x%02x::%x/%u", nets[rng() % 3], rng() % 3, rng() % 4,
                    rng() % 3, rng() % 4, len);
      const int port = rng() % 5 == 0 ? static_cast<int>(80 + rng() % 2) : -1;
      std::string e = text;
      if (port >= 0) e += " " + std::to_string(port);
      entries.push_back(e);
      lines.push_back({parse_hash_prefix6(text).value(), port});
    }
    for (const std::string &e : entries) add_client({.dst = {e.c_str()}});
    const hashed_layouts l = plan_hashed_layouts();
    ASSERT_EQ(l.egress6.layout.first.size(), lines.size() + 1);
    EXPECT_EQ(l.egress6.window_dst, 24u);
    EXPECT_GT(l.egress6.layout.runs, 0u);
    const model6 kernel(l.egress6, lines);
    for (int probe = 0; probe < 600; ++probe) {
      const line6 &near = lines[rng() % lines.size()];
      addr6 a = near.dst.addr;
      if (rng() % 2) a[15] = static_cast<std::uint8_t>(rng());
      if (rng() % 4 == 0) a[7] = static_cast<std::uint8_t>(rng() % 4);
      if (rng() % 8 == 0) a[6] = static_cast<std::uint8_t>(rng() % 4);
      const int port = static_cast<int>(79 + rng() % 3);
      long first = -1;
      for (std::size_t i = 0; i < lines.size() && first < 0; ++i)
        if (in(lines[i].dst, a) && (lines[i].port < 0 || lines[i].port == port))
          first = static_cast<long>(i);
      std::uint64_t visited = 0;
      EXPECT_EQ(kernel.classify(a, port, visited), first) << "seed " << seed;
      EXPECT_LE(visited, l.egress6.layout.worst);
    }
  }
}

// Four allocations in billing order, prefixes of /40 to /64 and a few
// wider ranges over earlier subscribers: first match kept, every line
// hashed, and no packet past the bound the layout states, nor past 16
// nodes.
TEST_F(HashPlan, IPv6AllocationsInAnyOrderStayHashed) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    fresh_lists reset;
    std::mt19937 engine(seed);
    const auto rng = [&engine] { return static_cast<unsigned>(engine()); };
    add_class("k", {64, 128, 0, 1});
    std::vector<std::string> entries;
    std::vector<line6> lines;
    unsigned used[4] = {};
    for (int i = 0; i < 600; ++i) {
      const unsigned a = rng() % 4, n = used[a]++, r = rng() % 100;
      char text[80];
      if (r < 70)
        std::snprintf(text, sizeof text, "fd0%u:1:%x:%x00::/56", a + 1, n / 200, n % 200);
      else if (r < 85)
        std::snprintf(text, sizeof text, "fd0%u:1:%x:%x42::/64", a + 1, n / 200, n % 200);
      else if (r < 95)
        std::snprintf(text, sizeof text, "fd0%u:1:%x::/48", a + 1, 0x8000 + n);
      else
        std::snprintf(text, sizeof text, "fd0%u:1:%x00::/40", a + 1, 0xc0 + n % 60);
      entries.push_back(text);
    }
    std::shuffle(entries.begin(), entries.end(), engine);
    for (int k = 0; k < 3; ++k)
      entries.push_back(
          prefix6_text(truncated(parse_hash_prefix6(entries[rng() % 100]).value(), 48)));
    // A business /40 over earlier subscribers, in the run of its allocation.
    entries.push_back(
        prefix6_text(truncated(parse_hash_prefix6(entries[rng() % 100]).value(), 40)));
    for (const std::string &e : entries) {
      add_client({.dst = {e.c_str()}});
      lines.push_back({parse_hash_prefix6(e).value(), -1});
    }
    const hashed_layouts l = plan_hashed_layouts();
    const model6 kernel(l.egress6, lines);
    for (int probe = 0; probe < 600; ++probe) {
      addr6 a = lines[rng() % lines.size()].dst.addr;
      if (rng() % 2) a[15] = static_cast<std::uint8_t>(rng());
      if (rng() % 4 == 0) a[7] = static_cast<std::uint8_t>(rng());
      long first = -1;
      for (std::size_t i = 0; i < lines.size() && first < 0; ++i)
        if (in(lines[i].dst, a)) first = static_cast<long>(i);
      std::uint64_t visited = 0;
      EXPECT_EQ(kernel.classify(a, 0, visited), first) << "seed " << seed;
      EXPECT_LE(visited, l.egress6.layout.worst);
    }
    EXPECT_LE(l.egress6.layout.worst, 16u) << "seed " << seed;
    EXPECT_EQ(l.egress6.layout.linear, 0u) << "seed " << seed;
  }
}

}  // namespace
