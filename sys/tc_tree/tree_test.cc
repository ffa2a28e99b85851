/*
 * Checks the lookups of tc_tree and its refusal of repeated ids on a tree filled in by hand.
 * small_tree returns it without indexes, so each test calls index itself, after any change to the
 * vectors.
 */
#include "tree.h"

#include <gtest/gtest.h>
#include <linux/pkt_sched.h>

namespace {

tc_tree small_tree() {
  tc_tree t;
  t.qdiscs = {{0x10000, TC_H_ROOT, "htb", {}, {}, {}}, {0x100000, 0x10010, "pfifo", {}, 5, {}}};
  // Class 1:10 names qdisc 10: as its leaf, and that qdisc names 1:10 as its parent; the lookup
  // test follows this link.
  t.classes = {{0x10001, TC_H_ROOT, 0, "htb", {}, {}}, {0x10010, 0x10001, 0x100000, "htb", {}, {}}};
  // The second filter differs from each of the others in one field: handle, chain or parent. If
  // the index key lost one of these, index would report a duplicate.
  filter_record head{0x10000, 0x0800, 1, 0, 0, "u32", {}, {}};
  filter_record node = head;
  node.handle = u32_handle(0x800, 0, 0x800);
  filter_record other_chain = node;
  other_chain.chain = 1;
  filter_record ingress = node;
  ingress.parent = 0xffff0000;
  t.filters = {head, node, other_chain, ingress};
  return t;
}

TEST(tc_tree, LooksEveryRecordUpById) {
  tc_tree t = small_tree();
  std::string error;
  ASSERT_TRUE(t.index(error)) << error;
  // Addresses are compared, so a record with equal contents at another position would fail.
  EXPECT_EQ(t.qdisc(0x100000), &t.qdiscs[1]);
  EXPECT_EQ(t.tc_class(0x10010), &t.classes[1]);
  EXPECT_EQ(t.qdisc(t.tc_class(0x10010)->leaf)->fifo_limit, 5U);
  const std::uint32_t node = u32_handle(0x800, 0, 0x800);
  EXPECT_EQ(t.filter(0x10000, 1, 0), &t.filters[0]);
  EXPECT_EQ(t.filter(0x10000, 1, node), &t.filters[1]);
  EXPECT_EQ(t.filter(0x10000, 1, node, 1), &t.filters[2]);
  EXPECT_EQ(t.filter(0xffff0000, 1, node), &t.filters[3]);
  EXPECT_EQ(t.qdisc(0x20000), nullptr);
  EXPECT_EQ(t.tc_class(0x10011), nullptr);
  EXPECT_EQ(t.filter(0x10000, 2, node), nullptr);
  EXPECT_EQ(t.filter(0x10000, 1, node + 1), nullptr);
}

TEST(tc_tree, AnIdReportedTwiceIsAnError) {
  const struct {
    const char *what;
    void (*twice)(tc_tree &);
    const char *error;
  } cases[] = {
      {"qdisc", [](tc_tree &t) { t.qdiscs.push_back(t.qdiscs[1]); }, "qdisc 10: reported twice"},
      {"class", [](tc_tree &t) { t.classes.push_back(t.classes[0]); }, "class 1:1 reported twice"},
      {"filter", [](tc_tree &t) { t.filters.push_back(t.filters[3]); },
       "filter 800:0:800 of priority 1 on ffff: reported twice"},
  };
  for (const auto &c : cases) {
    // A fresh tree for each case, because index stops at the first duplicate and an earlier one
    // would hide the next.
    tc_tree t = small_tree();
    c.twice(t);
    std::string error;
    EXPECT_FALSE(t.index(error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
