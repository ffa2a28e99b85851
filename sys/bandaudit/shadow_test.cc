/*
 * Pins down two stages of the shadow search: which earlier filter line covers a later one, and
 * which filter lines a client's entries turn into. The Cover and Shadow tests build filter_line
 * values by hand and add them to a fresh shadow_finder, so the order of the add calls is the order
 * of the lines. The FilterLines tests go through the global class and client lists instead,
 * planning one client and reading back its lines. Those lists outlive a test, so the fixture
 * empties them on both sides of each one.
 */
#include "shadow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_lines.h"
#include "test_lists.h"

namespace {

// The entry must be one that block_of can read, since its result is dereferenced unchecked.
address_block block(const char *entry) { return *block_of(split_entry(entry)); }

// The defaults stand for a line that matches on its blocks alone: no port on either side and mark
// 0. Of the trailing numbers the first is the destination port, the second the source port, the
// third the mark.
filter_line line(const char *dst, const char *src, int dport = no_match, int sport = no_match,
                 int mark = 0) {
  filter_line f;
  f.dst = block(dst);
  f.src = block(src);
  f.dport = dport;
  f.sport = sport;
  f.mark = mark;
  return f;
}

struct cover_case {
  const char *what;
  filter_line earlier, later;
  bool covered;
};

// GoogleTest finds this by its name and signature; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const cover_case &c, std::ostream *os) { *os << c.what; }

class Cover : public testing::TestWithParam<cover_case> {};

TEST_P(Cover, AnEarlierLineOfAnotherClientTakesEveryPacketOrNot) {
  const cover_case &c = GetParam();
  shadow_finder f;
  EXPECT_EQ(f.add(c.earlier, 0), shadow_finder::none);
  EXPECT_EQ(f.add(c.later, 1) == 0, c.covered);
}

constexpr const char *any = "0.0.0.0/0";

INSTANTIATE_TEST_SUITE_P(
    Lines, Cover,
    testing::Values(
        cover_case{"same block", line("10.0.0.1/32", any), line("10.0.0.1/32", any), true},
        cover_case{"inside", line("10.0.0.0/8", any), line("10.1.2.0/24", any), true},
        cover_case{"outside", line("10.0.0.0/8", any), line("11.0.0.0/24", any), false},
        cover_case{"wider later", line("10.1.0.0/16", any), line("10.0.0.0/8", any), false},
        cover_case{"any port first", line("10.0.0.0/8", any), line("10.1.0.0/16", any, 80), true},
        cover_case{"same port", line("10.0.0.0/8", any, 80), line("10.1.0.0/16", any, 80), true},
        cover_case{"other port", line("10.0.0.0/8", any, 80), line("10.1.0.0/16", any, 443), false},
        cover_case{"a port first, none later", line("10.0.0.0/8", any, 80),
                   line("10.1.0.0/16", any), false},
        cover_case{"source too", line(any, "192.168.0.0/16"),
                   line("10.0.0.1/32", "192.168.1.0/24", no_match, 25), true},
        cover_case{"source narrower first", line(any, "192.168.1.0/24"),
                   line("10.0.0.1/32", "192.168.0.0/16"), false},
        cover_case{"no mark first", line("10.0.0.0/8", any), line("10.1.0.0/16", any, 80, 1, 5),
                   true},
        cover_case{"same mark", line("10.0.0.0/8", any, no_match, no_match, 5),
                   line("10.1.0.0/16", any, no_match, no_match, 5), true},
        cover_case{"a mark first, none later", line("10.0.0.0/8", any, no_match, no_match, 5),
                   line("10.1.0.0/16", any), false}));

TEST(Shadow, TheSameClientNeverCoversItselfButAnotherStillCounts) {
  shadow_finder f;
  EXPECT_EQ(f.add(line("10.0.0.0/8", any), 0), shadow_finder::none);
  EXPECT_EQ(f.add(line("10.0.0.0/8", any), 0), shadow_finder::none);  // line 1, client 0 again
  EXPECT_EQ(f.add(line("10.1.0.0/16", any), 1), 0u);
  // Only client 0 has 10/8 so far, and a narrower block holds nothing.
  EXPECT_EQ(f.add(line("10.0.0.0/8", any), 0), shadow_finder::none);
  EXPECT_EQ(f.add(line("10.0.0.0/8", any), 2), 0u);
  // For client 0 the earliest other client's line of that block.
  EXPECT_EQ(f.add(line("10.0.0.0/8", any), 0), 4u);
}

TEST(Shadow, RefusedLinesTakeNothing) {
  shadow_finder f;
  filter_line refused = line("10.0.0.0/8", any);
  refused.accepted = false;
  EXPECT_EQ(f.add(refused, 0), shadow_finder::none);
  EXPECT_EQ(f.add(line("10.1.0.0/16", any), 1), shadow_finder::none);
}

class FilterLines : public testing::Test {
 protected:
  void SetUp() override { test_lists::clear(); }
  void TearDown() override { test_lists::clear(); }
  // Rebuilds the lists on each call, so one test may call it repeatedly; the lines come back by
  // value and outlast the next clearing. The mark goes to the client just added, and 0 leaves it
  // unset.
  static std::vector<filter_line> of(std::initializer_list<const char *> src,
                                     std::initializer_list<const char *> dst, int mark = 0) {
    test_lists::clear();
    test_lists::add_class("lan", 1, 2);
    test_lists::add_client("c", 1, 2, src, dst);
    if (mark) insert_in_client(FIELD_MARK, mark);
    client_filter_lines written;
    written.plan(*classes_list->clients_list, 0x21);
    return written.lines();
  }
};

TEST_F(FilterLines, SourceWildcardWithAPortMatchesAnySource) {
  const auto l = of({"10.0.0.5/32", "0.0.0.0/0 25"}, {});
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].src.mask, 0xffffffffu);
  EXPECT_EQ(l[0].sport, no_match);
  EXPECT_EQ(l[1].src.mask, 0u);
  EXPECT_EQ(l[1].sport, 25);
}

// Destinations vary slowest and source ports fastest: two destinations times two source ports give
// four lines, and the third is the first of destination entry 1.
TEST_F(FilterLines, PairsTakeEveryPortOfBothAndTheMark) {
  const auto l = of({"10.2.0.0/16 1024,1025"}, {"10.1.0.0/16 80", "10.3.0.0/16"}, 3);
  // (80, 1024), (80, 1025), then the portless destination with each port.
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1].dport, 80);
  EXPECT_EQ(l[1].sport, 1025);
  EXPECT_EQ(l[2].dst_entry, 1);
  EXPECT_EQ(l[2].dport, no_match);
  EXPECT_EQ(l[2].sport, 1024);
  for (const filter_line &f : l) EXPECT_EQ(f.mark, 3);
}

// A port on either side turns the wildcard into any address: here the source's port 80 clears the
// destination's mask, while without a port the /32 keeps its full mask.
TEST_F(FilterLines, WildcardWithoutAnyPortIsAnAddress) {
  const auto l = of({"10.0.0.0/8"}, {"0.0.0.0/32"});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].dst.mask, 0xffffffffu);
  const auto ported = of({"10.0.0.0/8 80"}, {"0.0.0.0/32"});
  EXPECT_EQ(ported[0].dst.mask, 0u);
}

// Refusal is judged line by line: port 70000 does not fit in 16 bits, yet port 80 of the same
// entry is still accepted. A /33 is refused as a block.
TEST_F(FilterLines, WhatTcRefusesIsMarked) {
  const auto l = of({}, {"10.0.0.0/8 70000,80", "10.0.0.0/33", "0.0.0.0/33 53"});
  ASSERT_EQ(l.size(), 4u);
  EXPECT_FALSE(l[0].accepted);
  EXPECT_TRUE(l[1].accepted);
  EXPECT_FALSE(l[2].accepted);
  EXPECT_TRUE(l[3].accepted);  // the wildcard's address is never written
  EXPECT_FALSE(of({}, {"10.0.0.0/8"}, 70000)[0].accepted);
  EXPECT_EQ(of({}, {}, 9).size(), 1u);  // the mark-only line
  client_filter_lines written;
  written.plan(*classes_list->clients_list, 0x21);
  EXPECT_EQ(written.police(), 0u);
}

}  // namespace
