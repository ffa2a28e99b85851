// The records of a tree sharded over mq (bandgen --shards): one poll
// dumps the root's classes, then each shard's HTB named by mq's classes;
// every class is labelled with its entry and named as the kernel names it
// (its shard's major), each shard's default class is a default record of
// its own, and the screen's default class is their sum.
#include <gtest/gtest.h>
#include <linux/pkt_sched.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collect.h"
#include "exposition.h"
#include "json_lines.h"
#include "netlink.h"
#include "outputs.h"
#include "records.h"
#include "test_config.h"
#include "test_messages.h"

namespace {

using test_config::add_class;
using test_messages::concat;

// mq's class of transmit queue `queue`, whose leaf is the qdisc `leaf`
// (0: the queue has no shard).
std::vector<std::uint8_t> mq_class(std::uint32_t queue, std::uint32_t leaf) {
  return test_messages::message(RTM_NEWTCLASS)
      .tcmsg(0x10000 | queue, TC_H_ROOT, leaf)
      .attr(TCA_KIND, "mq", 3)
      .stats(0, 0)
      .bytes();
}

std::vector<std::uint8_t> htb(std::uint32_t handle, std::uint32_t parent, std::uint64_t bytes) {
  test_messages::kernel_stats k;
  k.basic = {bytes, static_cast<std::uint32_t>(bytes / 100)};
  k.pkt64 = bytes / 100;
  k.old_block = true;
  return test_messages::htb_class(handle, parent, k).bytes();
}

class shard_records : public test_config::monitor_test {
 protected:
  // A (0x20, client a1 0x21) in shard 0, B (0x22, client b1 0x23) in shard
  // 1; the third queue has no shard.
  void SetUp() override {
    monitor_test::SetUp();
    add_class("A", {{"a1", 100, 200}}, 1000, 2000);
    add_class("B", {{"b1", 50, 60}}, 500, 600);
    set_default_bandwidth(64);
    index_classes_list();
    keep_reported_classes(true);
  }
  // One poll whose shards' classes have counted `n` times as much.
  int poll(std::uint64_t n) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> dumps{
        {0x10000, concat({mq_class(1, 0x20000), mq_class(2, 0x30000), mq_class(3, 0)})},
        {0x20000, concat({htb(0x20001, TC_H_ROOT, 900 * n), htb(0x20010, 0x20001, 100 * n),
                          htb(0x20020, 0x20001, 800 * n), htb(0x20021, 0x20020, 800 * n)})},
        {0x30000, concat({htb(0x30001, TC_H_ROOT, 700 * n), htb(0x30011, 0x30001, 300 * n),
                          htb(0x30022, 0x30001, 400 * n), htb(0x30023, 0x30022, 400 * n)})},
    };
    const int status =
        poll_classes([&](std::uint32_t qdisc, mnl_cb_t on_message, void *data, void (*sent)()) {
          dumped.push_back(qdisc);
          if (sent) sent();
          const std::vector<std::uint8_t> &d = dumps[qdisc];
          return feed_replies(d.data(), d.size(), test_messages::test_seq, test_messages::test_port,
                              on_message, data) == MNL_CB_ERROR
                     ? -1
                     : 0;
        });
    first = 1;
    return status;
  }
  std::vector<std::uint32_t> dumped;
};

std::map<std::string, monitor_record> records_by_id() {
  std::map<std::string, monitor_record> out;
  for_each_record([&](const monitor_record &r) {
    out.emplace(std::to_string(r.major) + ":" + std::to_string(r.minor), r);
  });
  return out;
}

TEST_F(shard_records, EveryShardsClassesAreTheirEntriesUnderTheirShardsMajor) {
  ASSERT_EQ(poll(1), 0);
  EXPECT_EQ(dumped, (std::vector<std::uint32_t>{0x10000, 0x20000, 0x30000}));
  EXPECT_TRUE(misfits().empty()) << misfit_warning(misfits());
  const auto records = records_by_id();
  struct expected {
    const char *id;
    record_kind kind;
    const char *name;
    std::uint64_t bytes;
  };
  for (const expected &e : {expected{"2:32", record_kind::cls, "A", 800},
                            expected{"2:33", record_kind::client, "a1", 800},
                            expected{"3:34", record_kind::cls, "B", 400},
                            expected{"3:35", record_kind::client, "b1", 400},
                            expected{"2:16", record_kind::default_class, "", 100},
                            expected{"3:17", record_kind::default_class, "", 300}}) {
    const auto r = records.find(e.id);
    ASSERT_NE(r, records.end()) << e.id;
    EXPECT_EQ(r->second.kind, e.kind) << e.id;
    EXPECT_EQ(r->second.name, e.name) << e.id;
    ASSERT_TRUE(r->second.kernel) << e.id;
    EXPECT_EQ(r->second.kernel->counters.bytes, e.bytes) << e.id;
  }
  // Only mq's classes and the shards' root classes are nobody's.
  std::vector<std::string> unowned;
  for (const auto &[id, r] : records)
    if (r.kind == record_kind::unknown) unowned.push_back(id);
  EXPECT_EQ(unowned, (std::vector<std::string>{"1:1", "1:2", "1:3", "2:1", "3:1"}));
  EXPECT_EQ(records.count("1:16"), 0u) << "one default record a shard, none of its own";

  monitor_options o;
  o.interface = "eth0";
  const std::string json(json_line(1, o));
  EXPECT_NE(json.find("{\"kind\":\"client\",\"name\":\"b1\",\"class\":\"B\",\"classid\":\"3:23\","
                      "\"parent\":\"3:22\","),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"kind\":\"default\",\"classid\":\"3:11\",\"parent\":\"3:1\","),
            std::string::npos)
      << json;
  std::vector<std::string_view> pieces;
  write_exposition(pieces, 1, o);
  std::string text;
  for (std::string_view p : pieces) text += p;
  EXPECT_NE(text.find("{device=\"eth0\",direction=\"download\",class=\"B\",client=\"b1\","
                      "classid=\"3:23\"}"),
            std::string::npos)
      << text;
}

// The screen shows one default class: the shards' summed.
TEST_F(shard_records, TheScreensDefaultClassIsTheShardsSum) {
  ASSERT_EQ(poll(1), 0);
  counter = 1;
  ASSERT_EQ(poll(2), 0);
  const auto records = records_by_id();
  const double shard0 = history_bytes_per_second(*records.at("2:16").qs);
  const double shard1 = history_bytes_per_second(*records.at("3:17").qs);
  EXPECT_GT(shard0, 0);
  // Each history slot is a float.
  EXPECT_NEAR(shard1, 3 * shard0, shard1 * 1e-6);
  EXPECT_NEAR(history_bytes_per_second(default_class.qs), shard0 + shard1, shard1 * 1e-6);
}

}  // namespace
