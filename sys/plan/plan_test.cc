#include "plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plan_recorder.h"
#include "test_lists.h"

namespace {

// printf into a std::string (GCC 12 warns wrongly about "text" + string).
template <typename... Args>
std::string text(const char *format, Args... args) {
  char out[96];
  std::snprintf(out, sizeof out, format, args...);
  return out;
}

// What a renderer is handed, as short text: "f<prio>:<minor>" for a
// filter, "p<prio>:<address>" for a police rule, "c<minor>" for a class
// and "l<minor>" for a leaf queue.
struct plan_text {
  std::vector<std::string> steps;
  std::vector<std::string> filters;  // the filter and police steps alone

  void record_filter(const std::string &s) {
    steps.push_back(s);
    filters.push_back(s);
  }
};

plan_text planned(plan_order order) {
  const plan_recorder r = recorded_plan({2048, 4096, order});
  // The plain layout makes no tables.
  EXPECT_TRUE(r.all<u32_table_step>().empty()) << "a table step";
  EXPECT_TRUE(r.all<u32_link_step>().empty()) << "a link step";
  plan_text t;
  for (const plan_recorder::any_step &s : r.steps) {
    if (const auto *q = std::get_if<qdisc_step>(&s)) {
      if (q->op == qdisc_op::add_leaf) t.steps.push_back(text("l%u", q->minor));
    } else if (const auto *c = std::get_if<class_step>(&s)) {
      t.steps.push_back(text("c%u", c->minor));
    } else if (const auto *f = std::get_if<filter_step>(&s)) {
      t.record_filter(text("f%u:%u", f->place.prio, f->flowid_minor));
    } else if (const auto *p = std::get_if<police_step>(&s)) {
      t.record_filter(
          text("p%u:%.*s", p->place.prio, static_cast<int>(p->address.size()), p->address.data()));
    }
  }
  return t;
}

class Plan : public testing::Test {
  fresh_lists lists;
};

TEST_F(Plan, FiltersAndPoliceRulesGoInBlocksOf2048PerPriority) {
  clients_past_one_block();
  const plan_text r = planned(plan_order::client_by_client);
  ASSERT_EQ(r.filters.size(), 2 * 2050u);
  // Each client's filter, then its police rule.
  EXPECT_EQ(r.filters[0], text("f1:%d", 0x21));
  EXPECT_EQ(r.filters[1], "p1:10.0.0.0/32");
  EXPECT_EQ(r.filters[2 * 2047], text("f1:%d", 0x21 + 2047));
  EXPECT_EQ(r.filters[2 * 2047 + 1], "p1:10.0.7.255/32");
  EXPECT_EQ(r.filters[2 * 2048], text("f2:%d", 0x21 + 2048));
  EXPECT_EQ(r.filters[2 * 2048 + 1], "p2:10.0.8.0/32");
  EXPECT_EQ(r.filters.back(), "p2:10.0.8.1/32");
  const filter_counts counts = count_filters();
  EXPECT_EQ(counts.filters, 2050u);
  EXPECT_EQ(counts.police, 2050u);
  // Asked only whether they fit, the count stops at the first client past.
  EXPECT_EQ(count_filters(2048).filters, 2049u);
}

TEST_F(Plan, TreeFirstOrderHasTheSameFiltersAfterEveryClass) {
  clients_past_one_block();
  add_class("empty", {8, 8, 1, 1});
  add_class("marks", {8, 8, 1, 1});
  add_client({.mark = 3});
  const plan_text inline_order = planned(plan_order::client_by_client);
  const plan_text tree_first = planned(plan_order::tree_then_filters);
  EXPECT_EQ(tree_first.filters, inline_order.filters);
  // Classes and leaves in the same order, then nothing but filters.
  std::vector<std::string> tree_of_inline;
  for (const std::string &s : inline_order.steps)
    if (s[0] == 'c' || s[0] == 'l') tree_of_inline.push_back(s);
  const std::vector<std::string> head(tree_first.steps.begin(),
                                      tree_first.steps.begin() + tree_of_inline.size());
  EXPECT_EQ(head, tree_of_inline);
  EXPECT_EQ(tree_first.steps.size(), inline_order.steps.size());
}

}  // namespace
