// IPv6 entries in the plan: their filters and police rules in blocks of
// their own from priority 32768, numbered apart from the IPv4 ones, so that
// neither version's entries move the other's priorities.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plan.h"
#include "plan_recorder.h"
#include "test_lists.h"

namespace {

std::string text(const char *format, unsigned int a, unsigned int b) {
  char out[64];
  std::snprintf(out, sizeof out, format, a, b);
  return out;
}

// "4:<prio>:<minor>" or "6:<prio>:<minor>" per filter, "p4:"/"p6:" per
// police rule.
std::vector<std::string> filters_planned() {
  const plan_recorder r = recorded_plan({2048, 4096, plan_order::client_by_client});
  std::vector<std::string> filters;
  for (const plan_recorder::any_step &s : r.steps) {
    if (const auto *f = std::get_if<filter_step>(&s))
      filters.push_back(text(f->place.protocol == ip_protocol::ipv6 ? "6:%u:%x" : "4:%u:%x",
                             f->place.prio, f->flowid_minor));
    else if (const auto *p = std::get_if<police_step>(&s))
      filters.push_back(
          text(p->place.protocol == ip_protocol::ipv6 ? "p6:%u:%u" : "p4:%u:%u", p->place.prio, 0));
  }
  return filters;
}

class PlanIpv6 : public testing::Test {
  fresh_lists lists;
};

TEST_F(PlanIpv6, BlocksOfTheirOwnFrom32768) {
  add_class("k", {8, 8, 1, 1});
  std::vector<std::string> v6;
  for (int i = 0; i < 2049; ++i) v6.push_back(text("2001:db8:%x:%x::/56", i >> 8, (i & 255) << 8));
  // Client 0x21: one IPv4 and 2,049 IPv6 entries, policed.
  std::vector<const char *> dst{"10.0.0.1/32"};
  for (const std::string &e : v6) dst.push_back(e.c_str());
  add_client({.dst = dst, .upload = 64});
  add_client({.dst = {"2001:db8:ffff::1", "10.0.0.2/32"}});
  const std::vector<std::string> filters = filters_planned();
  ASSERT_EQ(filters.size(), 2u * 2050 + 2);
  EXPECT_EQ(filters[0], "4:1:21");
  EXPECT_EQ(filters[1], "p4:1:0");
  EXPECT_EQ(filters[2], "6:32768:21");
  EXPECT_EQ(filters[3], "p6:32768:0");
  EXPECT_EQ(filters[2 * 2048], "6:32768:21");
  EXPECT_EQ(filters[2 * 2049], "6:32769:21");
  EXPECT_EQ(filters[2 * 2049 + 1], "p6:32769:0");
  // The IPv4 list is still in its first block.
  EXPECT_EQ(filters[2 * 2050], "6:32769:22");
  EXPECT_EQ(filters[2 * 2050 + 1], "4:1:22");
  EXPECT_EQ(count_filters().filters, 2052u);
}

TEST_F(PlanIpv6, PairsOfOneVersionOnly) {
  add_class("k", {8, 8, 1, 1});
  add_client({.dst = {"2001:db8::/64 22", "10.1.0.0/16"}, .src = {"10.2.0.0/16", "2001:db8:1::1"}});
  const std::vector<std::string> filters = filters_planned();
  // (IPv6 dst, IPv6 src) and (IPv4 dst, IPv4 src); the crossed pairs make
  // no line.
  EXPECT_EQ(filters, (std::vector<std::string>{"6:32768:21", "4:1:21"}));
}

}  // namespace
