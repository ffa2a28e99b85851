#include "shards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plan.h"
#include "plan_recorder.h"
#include "test_lists.h"

namespace {

constexpr rates class_rates{1024, 2048, 0, 1};

// One class of `clients` clients, each with the given destination entries
// (the same list for each).
void add_class_of(const char *name, int clients, std::vector<const char *> dst) {
  add_class(name, class_rates);
  for (int i = 0; i < clients; ++i) add_client({.dst = dst});
}

class Shards : public testing::Test {
  fresh_lists lists;
};

TEST_F(Shards, OverlappingClassesStayTogetherAndGroupsBalanceByClients) {
  add_class_of("a", 5, {"10.0.0.0/16"});
  add_class_of("b", 4, {"192.168.1.0/24"});
  add_class_of("c", 1, {"10.0.7.1/32 80"});  // inside a's /16
  add_class_of("d", 3, {"2001:db8::/32"});
  add_class_of("e", 2, {"2001:db8:5::/48"});  // inside d's /32
  add_class_of("f", 1, {"10.1.0.0/16"});      // beside a's, not inside
  const shard_plan p = plan_shards(3);
  EXPECT_EQ(p.groups, 4u);
  EXPECT_EQ(p.class_group, (std::vector<unsigned int>{0, 1, 0, 3, 3, 5}));
  // Groups of 6, 5, 4 and 1 clients, the largest first to the emptiest.
  EXPECT_EQ(p.class_shard, (std::vector<unsigned int>{0, 2, 0, 1, 1, 2}));
  EXPECT_EQ(p.shard_clients, (std::vector<std::uint64_t>{6, 5, 5}));
  EXPECT_EQ(p.major_of_class(3), shard_major(1));
  EXPECT_EQ(p.prefixes.size(), 6u);  // each prefix once, however many clients
}

TEST_F(Shards, ClassesAnyDestinationReachesMakeOneGroup) {
  struct unsteerable_case {
    const char *what;
    client_spec client;
  };
  const std::vector<unsteerable_case> cases{
      {"mark alone", {.mark = 7}},
      {"sources alone", {.src = {"10.9.0.0/16"}}},
      {"0.0.0.0 with ports", {.dst = {"0.0.0.0/0 53"}}},
      {":: with ports", {.dst = {"::/0 53"}}},
      {"an octal octet", {.dst = {"10.0.0.010/32"}}},
  };
  for (const unsteerable_case &c : cases) {
    fresh_lists again;
    add_class_of("a", 2, {"10.0.0.0/24"});
    add_class("odd", class_rates);
    add_client(c.client);
    add_class_of("b", 2, {"10.0.1.0/24"});
    const shard_plan p = plan_shards(4);
    EXPECT_EQ(p.groups, 1u) << c.what;
    EXPECT_EQ(p.class_shard, (std::vector<unsigned int>{0, 0, 0})) << c.what;
    EXPECT_EQ(p.class_unsteerable, (std::vector<bool>{false, true, false})) << c.what;
  }
}

TEST_F(Shards, PrefixesAreKeyedAsTheKernelComparesThem) {
  steer_prefix p;
  ASSERT_TRUE(steer_prefix_of("192.168.1.77/24", false, p));
  EXPECT_EQ(p.len, 96u + 24u);
  const std::array<std::uint8_t, 16> v4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 0};
  EXPECT_EQ(p.addr, v4);  // the host bits cleared
  ASSERT_TRUE(steer_prefix_of("10.1.2.3", false, p));
  EXPECT_EQ(p.len, 128u);
  ASSERT_TRUE(steer_prefix_of("2001:db8:1:ff::/57", true, p));
  EXPECT_EQ(p.len, 57u);
  EXPECT_EQ(p.addr[7], 0x80);
  for (const char *bad : {"10.0.0.1/33", "10.0.0.1/", "10.0.0.1/x", "010.0.0.1/8", "10.0/8"})
    EXPECT_FALSE(steer_prefix_of(bad, false, p)) << bad;
  EXPECT_FALSE(steer_prefix_of("2001:db8::/129", true, p));
}

std::string ids(const plan_recorder &r) {
  std::string out;
  char text[48];
  for (const plan_recorder::any_step &s : r.steps) {
    if (const auto *q = std::get_if<qdisc_step>(&s)) {
      if (q->op == qdisc_op::add_shard_htb)
        std::snprintf(text, sizeof text, "H%x:d%x ", q->major, q->minor);
      else if (q->op == qdisc_op::add_leaf)
        std::snprintf(text, sizeof text, "l%x:%x ", q->major, q->minor);
      else
        continue;
    } else if (const auto *c = std::get_if<class_step>(&s)) {
      std::snprintf(text, sizeof text, "c%x:%x ", c->major, c->minor);
    } else if (const auto *f = std::get_if<filter_step>(&s)) {
      std::snprintf(text, sizeof text, "f%u@%x:%x ", f->place.prio, f->place.qdisc,
                    f->flowid_minor);
    } else if (const auto *p = std::get_if<police_step>(&s)) {
      std::snprintf(text, sizeof text, "p%u ", p->place.prio);
    } else {
      continue;
    }
    out += text;
  }
  return out;
}

TEST_F(Shards, PlanPutsEachClassInItsShardWithOneMinorSpace) {
  add_class_of("a", 2, {"10.0.0.0/24"});
  add_class("b", class_rates);
  add_client({.dst = {"10.0.1.0/24"}, .upload = 64});
  const shard_plan shards = plan_shards(2);
  plan_arguments args{8000, 8000};
  args.shards = &shards;
  const plan_recorder r = recorded_plan(args);
  // Two HTBs with a root and a default class each, the minors device-wide,
  // every filter on its class's HTB with priorities of its own, the
  // police rule on the one ingress list.
  EXPECT_EQ(ids(r),
            "H2:d10 H3:d11 c2:1 c3:1 c2:10 l2:10 c3:11 l3:11 c2:20 c2:21 f1@2:21 l2:21 c2:22 "
            "f1@2:22 l2:22 c3:23 c3:24 f1@3:24 p1 l3:24 ");
  EXPECT_EQ(r.all<qdisc_step>().back().op, qdisc_op::add_leaf);
}

}  // namespace
