// plan_arguments::control and upload_default: what they add to the plan,
// and that without them the plan is as it was.
#include "control_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "class_ids.h"
#include "plan_recorder.h"
#include "test_lists.h"

namespace {

class ControlPlan : public testing::Test {
 protected:
  void SetUp() override {
    add_class("lan", {1000, 2000, 0, 1});
    add_client({.name = "a", .dst = {"10.0.0.1/32", "2001:db8::/56"}, .upload = 100});
  }
  static plan_arguments args(bool control, bool upload_ifb = false, bool upload_default = false) {
    plan_arguments a{20000, 40000, plan_order::client_by_client, upload_ifb};
    a.control = control;
    a.upload_default = upload_default;
    return a;
  }
  fresh_lists lists;
};

TEST_F(ControlPlan, ClassLeafAndFiltersLastOnBothTrees) {
  const plan_recorder r = recorded_plan(args(true, true));
  std::vector<class_step> classes;
  for (const class_step &c : r.all<class_step>())
    if (c.minor == control_class_minor) classes.push_back(c);
  ASSERT_EQ(classes.size(), 2u);
  for (const class_step &c : classes) {
    EXPECT_EQ(c.parent_minor, 1u);
    EXPECT_EQ(c.rate, 200 / 8);  // a hundredth of the root's 20,000 kbit/s
    EXPECT_EQ(c.ceil, 40000 / 8);
    EXPECT_EQ(c.prio, 0);
  }
  EXPECT_EQ(classes[0].tree, target_tree::device);
  EXPECT_EQ(classes[1].tree, target_tree::ifb);
  std::size_t leaves = 0;
  for (const qdisc_step &q : r.all<qdisc_step>())
    if (q.op == qdisc_op::add_leaf && q.minor == control_class_minor) {
      EXPECT_EQ(q.que, control_que);
      ++leaves;
    }
  EXPECT_EQ(leaves, 2u);

  // After every client's filter: ARP on the device, discovery on both.
  const std::vector<filter_step> filters = r.all<filter_step>();
  const auto first = std::find_if(filters.begin(), filters.end(), [](const filter_step &f) {
    return f.rule == filter_rule::control;
  });
  ASSERT_NE(first, filters.end());
  ASSERT_TRUE(std::all_of(first, filters.end(), [](const filter_step &f) {
    return f.rule == filter_rule::control && f.flowid_minor == control_class_minor;
  }));
  ASSERT_EQ(filters.end() - first, 1 + 5 + 5);
  EXPECT_EQ(first->place.protocol, ip_protocol::arp);
  EXPECT_EQ(first->place.prio, control_arp_prio);
  EXPECT_EQ(first->tree, target_tree::device);
  for (int type = 133; type <= 137; ++type) {
    const filter_step &device = first[1 + (type - 133)], &ifb = first[6 + (type - 133)];
    for (const filter_step *f : {&device, &ifb}) {
      EXPECT_EQ(f->place.protocol, ip_protocol::ipv6);
      EXPECT_EQ(f->place.prio, control_nd_prio);
      ASSERT_EQ(f->clause_count, 2u);
      // ICMPv6 with a hop limit of 255, and the type.
      EXPECT_EQ(f->clauses[0].word, 0x3affu);
      EXPECT_EQ(f->clauses[0].mask, 0xffffu);
      EXPECT_EQ(f->clauses[0].at, 4);
      EXPECT_EQ(f->clauses[1].word, static_cast<std::uint32_t>(type) << 24);
      EXPECT_EQ(f->clauses[1].at, 40);
    }
    EXPECT_EQ(device.tree, target_tree::device);
    EXPECT_EQ(ifb.tree, target_tree::ifb);
  }
  // Before the first IPv6 priority, after any IPv4 block.
  EXPECT_LT(control_nd_prio, ipv6_first_prio);
}

TEST_F(ControlPlan, WithoutTheOptionsThePlanIsAsItWas) {
  const plan_recorder plain = recorded_plan(args(false, true));
  for (const class_step &c : plain.all<class_step>()) EXPECT_NE(c.minor, control_class_minor);
  for (const filter_step &f : plain.all<filter_step>()) EXPECT_NE(f.rule, filter_rule::control);
  const plan_recorder with = recorded_plan(args(true, true));
  EXPECT_EQ(with.steps.size(), plain.steps.size() + 2 * 2 + 11);
}

// The IFB's default class: the root's ceiling, or with upload_default the
// default section's bandwidth and a leaf that a TCP flow can fill; the
// device's default class is the same either way.
TEST_F(ControlPlan, UploadDefaultHoldsTheIfbsDefaultClass) {
  set_default_bandwidth(2000);
  for (const bool held : {false, true}) {
    const plan_recorder r = recorded_plan(args(false, true, held));
    for (const class_step &c : r.all<class_step>()) {
      if (c.kind != class_kind::default_class) continue;
      EXPECT_EQ(c.rate, 2000 / 8);
      EXPECT_EQ(c.ceil, c.tree == target_tree::ifb && !held ? 40000 / 8 : 2000 / 8);
    }
    for (const qdisc_step &q : r.all<qdisc_step>()) {
      if (!q.default_leaf) continue;
      EXPECT_EQ(q.que, q.tree == target_tree::ifb && held ? std::string_view("pfifo limit 64")
                                                          : std::string_view(default_que));
    }
  }
}

}  // namespace
