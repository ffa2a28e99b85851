#include "upload_ifb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "plan.h"
#include "plan_recorder.h"
#include "script.h"
#include "test_lists.h"
#include "written.h"

namespace {

std::string text(const char *format, unsigned int a, unsigned int b) {
  char out[64];
  std::snprintf(out, sizeof out, format, a, b);
  return out;
}

// The IFB steps alone, as short text: "f<prio>:<minor>" for a filter,
// "c<minor>" for a client's class, "l<minor>" for a leaf queue; police
// rules as "p".
std::vector<std::string> planned(plan_order order) {
  const plan_recorder r = recorded_plan({2048, 4096, order, true});
  std::vector<std::string> steps;
  for (const plan_recorder::any_step &s : r.steps) {
    if (const auto *q = std::get_if<qdisc_step>(&s)) {
      if (q->tree == target_tree::ifb && q->op == qdisc_op::add_leaf)
        steps.push_back(text("l%x", q->minor, 0));
    } else if (const auto *c = std::get_if<class_step>(&s)) {
      if (c->tree == target_tree::ifb && c->kind == class_kind::client)
        steps.push_back(text("c%x", c->minor, 0));
    } else if (const auto *f = std::get_if<filter_step>(&s)) {
      if (f->tree == target_tree::ifb)
        steps.push_back(text("f%u:%x", f->place.prio, f->flowid_minor));
    } else if (std::holds_alternative<police_step>(s)) {
      steps.push_back("p");
    }
  }
  return steps;
}

class UploadIfb : public testing::Test {
  fresh_lists lists;
};

TEST(UploadDevice, NameFitsOrIsRefused) {
  EXPECT_EQ(upload_device_name("eth0").value_or("-"), "ifb-eth0");
  EXPECT_EQ(upload_device_name("enp3s0f1np1").value_or("-"), "ifb-enp3s0f1np1");  // 11 bytes
  EXPECT_FALSE(upload_device_name("enp3s0f1np12"));
  EXPECT_EQ(upload_device_message("enp3s0f1np12"),
            "bandgen: --upload-ifb needs the device \"ifb-enp3s0f1np12\" beside "
            "\"enp3s0f1np12\", which is longer than 15 bytes: use a device name of at most 11 "
            "bytes\n");
}

// The clients the police rules limit, and only those, get an upload class;
// the filters follow the police rules one for one.
TEST_F(UploadIfb, OneClassPerPolicedClientAndOneFilterPerPoliceRule) {
  add_class("k", {64, 128, 0, 1}, "pfifo");
  add_client({.dst = {"10.0.0.1/32 80,443", "10.0.0.2/32"}, .upload = 100});  // 0x21
  add_client({.dst = {"10.0.1.0/24"}, .src = {"10.9.0.0/16"}, .upload = 100});
  add_client({.dst = {"10.0.2.0/24"}});
  add_client({.mark = 4, .upload = 100});
  add_client({.dst = {"0.0.0.0/0 53"}, .upload = 8});  // 0x25
  const std::vector<std::string> want = {"l10", "c21", "f1:21", "f1:21",
                                         "l21", "c25", "f1:25", "l25"};
  EXPECT_EQ(planned(plan_order::client_by_client), want);
  // The tree first: classes and leaves, then the filters in the same order.
  const std::vector<std::string> tree_first = {"l10", "c21",   "l21",   "c25",
                                               "l25", "f1:21", "f1:21", "f1:25"};
  EXPECT_EQ(planned(plan_order::tree_then_filters), tree_first);
}

// Past 2,048 upload filters the IFB's list opens priority 2, as the police
// list would; its own count, not that of the download filters.
TEST_F(UploadIfb, FiltersGoInBlocksOf2048) {
  add_class("k", {8, 8, 1, 1});
  std::vector<std::string> addresses;
  for (int i = 0; i < 2050; ++i)
    addresses.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32");
  for (int i = 0; i < 2050; ++i)
    add_client({.dst = {addresses[i].c_str(), "10.200.0.0/16 80"}, .upload = 64});
  std::vector<std::string> filters;
  for (const std::string &s : planned(plan_order::client_by_client))
    if (s[0] == 'f') filters.push_back(s);
  ASSERT_EQ(filters.size(), 4100u);
  EXPECT_EQ(filters[2047], text("f1:%x", 0x21 + 1023, 0));
  EXPECT_EQ(filters[2048], text("f2:%x", 0x21 + 1024, 0));
  const std::string script = written(script_request(true));
  EXPECT_NE(script.find("    $TC filter add dev $IFB protocol ip parent 1:0 prio 2 u32 match ip "
                        "src 10.0.4.0/32 flowid 1:0x421\n"),
            std::string::npos);
  const std::string batch = written(batch_request(true));
  EXPECT_NE(batch.find("filter add dev ifb-eth0 protocol ip parent 1:0 prio 2 u32 match ip src "
                       "10.200.0.0/16 flowid 1:0x421\n"),
            std::string::npos);
  // Past one block the batch adds every class (on both devices) first.
  EXPECT_LT(batch.rfind("class add "), batch.find("filter add dev eth0 protocol ip parent 1:0"));
}

// Without police rules in the plan, nothing on ingress but the redirect.
TEST_F(UploadIfb, NoPoliceRuleIsPlanned) {
  add_class("k", {64, 128, 0, 1});
  add_client({.dst = {"10.0.0.1/32"}, .upload = 100});
  for (const std::string &s : planned(plan_order::client_by_client)) EXPECT_NE(s, "p");
  const std::string batch = written(batch_request(true));
  EXPECT_EQ(batch.find("police"), std::string::npos);
  EXPECT_NE(batch.find("filter add dev eth0 protocol ip parent ffff: prio 1 u32 match u32 0 0 "
                       "action mirred egress redirect dev ifb-eth0\n"),
            std::string::npos);
}

}  // namespace
