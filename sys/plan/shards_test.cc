#include "shards.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plan.h"
#include "plan_recorder.h"
#include "shard_keep.h"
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

// "a:8 b:7": class a of 8 clients, then b of 7, each class on a /16 of
// its own (10.<its letter>.0.0/16); "c:3+a" gives c a client inside a's
// /16 as well, so that c and a overlap; "e:4!" a client selected by its
// mark alone.
void build_classes(const std::string &layout) {
  std::istringstream words(layout);
  std::string one;
  const auto net = [](char name, const char *tail) {
    return "10." + std::to_string(static_cast<unsigned char>(name)) + tail;
  };
  while (words >> one) {
    const std::size_t colon = one.find(':');
    const std::string name = one.substr(0, colon);
    std::size_t end = colon + 1;
    const int clients = std::stoi(one.substr(end), &end);
    const std::string rest = one.substr(colon + 1 + end);
    add_class(name.c_str(), class_rates);
    const std::string own = net(name[0], ".0.0/16");
    for (int i = 0; i < clients; ++i) add_client({.dst = {own.c_str()}});
    if (rest.size() == 2 && rest[0] == '+')
      add_client({.dst = {net(rest[1], ".5.0/24").c_str()}});
    else if (rest == "!") {
      add_client({.mark = 7});
    }
  }
}

// Each class's shard by name.
std::map<std::string, unsigned int> shards_by_name(const shard_plan &p) {
  std::map<std::string, unsigned int> out;
  std::size_t i = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get(), ++i)
    out[q->name] = p.class_shard[i];
  return out;
}

// The classes of both plans whose shard differs, "b h".
std::string moved(const std::map<std::string, unsigned int> &before,
                  const std::map<std::string, unsigned int> &after) {
  std::string out;
  for (const auto &[name, shard] : after) {
    const auto was = before.find(name);
    if (was != before.end() && was->second != shard) out += (out.empty() ? "" : " ") + name;
  }
  return out;
}

// Balanced from scratch, with 3 shards: a, f, g on 0 (13 clients), b, e, h
// on 1 (12), c, d on 2 (11).
constexpr const char *eight = "a:8 b:7 c:6 d:5 e:4 f:3 g:2 h:1";

TEST_F(Shards, KeptShardsMoveOnlyTheClassesThatMust) {
  struct edit_case {
    const char *what;
    const char *after;
    const char *moved;      // with the shards kept
    const char *new_shard;  // "i 2": where a new class goes
  };
  const std::vector<edit_case> cases{
      {"a client added to the largest shard's class", "a:9 b:7 c:6 d:5 e:4 f:3 g:2 h:1", "",
       nullptr},
      {"a class added in front, to the lightest shard", "i:2 a:8 b:7 c:6 d:5 e:4 f:3 g:2 h:1", "",
       "i 2"},
      {"a class added at the end", "a:8 b:7 c:6 d:5 e:4 f:3 g:2 h:1 i:1", "", "i 2"},
      {"a class removed", "a:8 b:7 d:5 e:4 f:3 g:2 h:1", "", nullptr},
      {"an overlap joins h to c, the larger", "a:8 b:7 c:6 d:5 e:4 f:3 g:2 h:1+c", "h", nullptr},
      {"an overlap joins b to a, the larger", "a:8 b:7+a c:6 d:5 e:4 f:3 g:2 h:1", "b", nullptr},
      {"a new class overlapping a kept one joins it", "a:8 b:7 c:6 d:5 e:4 f:3 g:2 h:1 i:9+b", "",
       "i 1"},
      {"a mark-only client: all to the default shard", "a:8 b:7 c:6 d:5 e:4! f:3 g:2 h:1",
       "b c d e h", nullptr},
  };
  for (const edit_case &c : cases) {
    kept_shards kept;
    std::map<std::string, unsigned int> before;
    {
      fresh_lists base;
      build_classes(eight);
      before = shards_by_name(plan_shards(3, &kept));
    }
    fresh_lists again;
    build_classes(c.after);
    const shard_plan p = plan_shards(3, &kept);
    const auto after = shards_by_name(p);
    EXPECT_EQ(moved(before, after), c.moved) << c.what;
    if (c.new_shard) {
      const std::string name(c.new_shard, 1);
      EXPECT_EQ(name + " " + std::to_string(after.at(name)), c.new_shard) << c.what;
    }
    // The steering map follows the classes.
    for (const steer_prefix &x : p.prefixes)
      EXPECT_EQ(x.shard, after.at(std::string(1, static_cast<char>(x.addr[13])))) << c.what;
    // What is kept now is this plan: planned again by it, nothing moves, as
    // the several bandgen runs of one apply need.
    EXPECT_EQ(kept.count(), 3u);
    EXPECT_EQ(moved(after, shards_by_name(plan_shards(3, &kept))), "") << c.what;
  }
}

// Balanced anew, one client more in a moves g and h: what the kept shards
// are for.
TEST_F(Shards, WithoutKeptShardsOrWithAnotherCountTheyAreBalancedAnew) {
  kept_shards kept;
  std::map<std::string, unsigned int> before;
  {
    fresh_lists base;
    build_classes(eight);
    const shard_plan p = plan_shards(3, &kept);
    EXPECT_EQ(p.class_shard, plan_shards(3).class_shard);  // nothing kept yet: as without
    before = shards_by_name(p);
  }
  fresh_lists again;
  build_classes("a:9 b:7 c:6 d:5 e:4 f:3 g:2 h:1");
  EXPECT_EQ(moved(before, shards_by_name(plan_shards(3))), "g h");
  const shard_plan four = plan_shards(4);
  EXPECT_EQ(plan_shards(4, &kept).class_shard, four.class_shard);
  EXPECT_EQ(kept.count(), 4u);
  EXPECT_EQ(kept.text(),
            "shards 4\nshard 0 a\nshard 1 b\nshard 2 c\nshard 3 d\nshard 3 e\nshard 2 f\n"
            "shard 1 g\nshard 0 h\n");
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
