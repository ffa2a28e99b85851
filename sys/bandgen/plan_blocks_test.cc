// The plan's priority blocks and placed filters as the script and the
// batch form write them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch.h"
#include "plan.h"
#include "script.h"
#include "test_lists.h"
#include "written.h"

namespace {

class Plan : public testing::Test {
  fresh_lists lists;
};

// The later priorities in each form: the script writes the command out,
// the batch gives the priority; both keep the first block as it was.
TEST_F(Plan, LaterPrioritiesInTheScriptAndTheBatch) {
  clients_past_one_block();
  const std::string script = written(script_request());
  EXPECT_NE(script.find("    $TC ${U32} match ip dst 10.0.7.255/32 flowid 1:0x820\n"
                        "    $TC ${U32u} match ip src 10.0.7.255/32 police rate 64kbit burst 19k "
                        "drop flowid :1 \n"),
            std::string::npos);
  EXPECT_NE(script.find("    $TC filter add dev $DEV protocol ip parent 1:0 prio 2 u32 match ip "
                        "dst 10.0.8.0/32 flowid 1:0x821\n"
                        "    $TC filter add dev $DEV protocol ip parent ffff: prio 2 u32 match ip "
                        "src 10.0.8.0/32 police rate 64kbit burst 19k drop flowid :1 \n"),
            std::string::npos);

  const std::string batch = written(batch_request());
  EXPECT_NE(batch.find("filter add dev eth0 protocol ip parent 1:0 prio 1 u32 match ip dst "
                       "10.0.7.255/32 flowid 1:0x820\n"
                       "filter add dev eth0 protocol ip parent ffff: prio 1 u32 match ip src "
                       "10.0.7.255/32 police rate 64kbit burst 19k drop flowid :1\n"
                       "filter add dev eth0 protocol ip parent 1:0 prio 2 u32 match ip dst "
                       "10.0.8.0/32 flowid 1:0x821\n"),
            std::string::npos);
  // Past one block the batch adds every class before the first filter.
  EXPECT_LT(batch.rfind("class add "), batch.find("filter add "));
  EXPECT_LT(batch.rfind("qdisc add "), batch.find("filter add "));
}

// Up to one block per list the batch keeps the script's order: 2,048
// filters and 2,048 police rules still interleave with the classes.
TEST_F(Plan, OneFullBlockKeepsTheScriptsOrder) {
  add_class("k", {8, 8, 1, 1});
  for (int i = 0; i < 2048; ++i) {
    add_client({.dst = {host_address(1, i).c_str()}, .upload = 8});
  }
  const std::string batch = written(batch_request());
  EXPECT_EQ(batch.find("prio 2"), std::string::npos);
  EXPECT_GT(batch.rfind("class add "), batch.find("filter add "));
}

// A filter with a place of its own, as a hashed layout will give it: both
// forms name the handle before "u32" and the table and bucket after it.
TEST(PlanRenderers, FilterWithHandleAndHashTable) {
  filter_step f;
  f.rule = filter_rule::destination_only;
  f.place = {
      .prio = 3, .table = 0x10, .bucket = 0x2a, .node = 0x801, .ht_table = 0x10, .ht_bucket = 0x2a};
  f.clauses[0] = {match_kind::ip_dst, "10.0.0.1/32", 0};
  f.clauses[1] = {match_kind::ip_dport, {}, 80};
  f.clause_count = 2;
  f.flowid_minor = 0x21;
  const auto rendered = [&](auto make) {
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    make(out)->step(f);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
  };
  EXPECT_EQ(rendered(make_script_renderer),
            "    $TC filter add dev $DEV protocol ip parent 1:0 prio 3 handle 10:2a:801 u32 ht "
            "10:2a: match ip dst 10.0.0.1/32 match ip dport 80 0xffff  flowid 1:0x21\n");
  EXPECT_EQ(rendered([](FILE *out) { return make_batch_renderer(out, "eth0"); }),
            "filter add dev eth0 protocol ip parent 1:0 prio 3 handle 10:2a:801 u32 ht 10:2a: "
            "match ip dst 10.0.0.1/32 match ip dport 80 0xffff  flowid 1:0x21\n");
}

}  // namespace
