/*
 * Checks how tc state is taken in from text and from bytes, without asking a kernel. The first two
 * tests give touched_by_batch the lines of a tc batch and compare, device by device, the handles
 * it collects or the whole flag it sets when a line can't be pinned down. The last test builds
 * netlink messages in memory, frames them with tagged and has replay_datagrams turn them back into
 * a tc_tree.
 */
#include "touched.h"

#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/pkt_sched.h>

#include <cstring>
#include <string>
#include <vector>

#include "snapshot.h"
#include "test_builder.h"

namespace {

// What the lines of an update name, one case a line.
TEST(tc_touched, TheLinesOfAnUpdateNameTheirParts) {
  const auto parts = touched_by_batch(
      "class add dev eth0 parent 1:0x20 classid 1:0xeae4 htb rate 256kbps ceil 1024kbps\n"
      "qdisc add dev eth0 parent 1:0xeae4 handle 0xeae4: pfifo limit 5\n"
      "filter add dev eth0 protocol ip parent 1:0 prio 1 handle ee:61:1 u32 ht ee:61: match ip "
      "dst 10.16.234.97/32 flowid 1:0xeae4\n"
      "\n"
      "# a comment\n"
      "filter del dev eth0 protocol ip parent 1:0 prio 3 handle 79: u32\n"
      "filter add dev eth0 parent ffff:fff3 prio 1 handle 1 bpf da pinned /sys/fs/bpf/x\n"
      "class del dev ifb-eth0 classid 1:0x30\n");
  // One entry per device name, eth0 and ifb-eth0; the blank line and the comment line add none.
  ASSERT_EQ(parts.size(), 2u);
  const touched_parts &dev = parts.at("eth0");
  EXPECT_FALSE(dev.whole);
  // A handle is the major shifted left by 16 with the minor below it, so 1:0xeae4 is 0x1eae4.
  EXPECT_EQ(dev.classes, (std::vector<tc_handle>{0x1eae4}));
  // The same class is expected twice: repeats are kept, not merged.
  EXPECT_EQ(dev.leaves_of, (std::vector<tc_handle>{0x1eae4, 0x1eae4}));
  EXPECT_EQ(dev.qdiscs, (std::vector<tc_handle>{0xeae40000}));
  ASSERT_EQ(dev.filters.size(), 3u);
  EXPECT_EQ(dev.filters[0].parent, 0x10000u);
  EXPECT_EQ(dev.filters[0].protocol, ETH_P_IP);
  EXPECT_EQ(dev.filters[0].prio, 1u);
  EXPECT_EQ(dev.filters[0].handle, u32_handle(0xee, 0x61, 1));
  EXPECT_TRUE(dev.filters[0].named);
  EXPECT_FALSE(dev.filters[0].deleted);
  // "79:" names a u32 table alone and is read as hex, which leaves bucket and node at 0.
  EXPECT_EQ(dev.filters[1].handle, u32_handle(0x79, 0, 0));
  EXPECT_TRUE(dev.filters[1].deleted);
  // This parent is the egress list of clsact. Its filter is bpf, so the handle is the plain number
  // 1 and not a table:bucket:node triple.
  EXPECT_EQ(dev.filters[2].parent, 0xfffffff3u);
  EXPECT_EQ(dev.filters[2].handle, 1u);
  EXPECT_EQ(parts.at("ifb-eth0").classes, (std::vector<tc_handle>{0x10030}));
}

// A line that names the tree at large, or a form not placed, reads the
// device whole; a filter without a handle is named by its priority.
TEST(tc_touched, WhatCannotBePlacedReadsTheTreeWhole) {
  // Some lines lack an id (a class with a parent but no classid, a filter delete with no
  // priority), others have one that doesn't parse: 0x1x is no number, and 1:2:3:4 has more parts
  // than table, bucket and node.
  for (const char *line : {
           "qdisc del dev eth0 root",
           "qdisc add dev eth0 handle ffff: ingress",
           "filter del dev eth0 parent 1:",
           "filter add dev eth0 parent 1: prio 0x1x handle 1 u32",
           "class add dev eth0 parent 1:1 htb rate 1kbit",
           "filter add dev eth0 protocol mpls parent 1: prio 2 u32",
           "filter add dev eth0 parent 1: prio 2 handle 1:2:3:4 u32",
           "action add action drop",
           "class add dev",
       }) {
    const auto parts = touched_by_batch(line);
    // Even a line with no device name, such as the action one, must leave one entry, so the entry
    // is taken with begin() and not looked up as eth0.
    ASSERT_EQ(parts.size(), 1u) << line;
    EXPECT_TRUE(parts.begin()->second.whole) << line;
  }
  const auto parts = touched_by_batch("filter add dev eth0 protocol ip parent 1: prio 7 u32 match "
                                      "ip dst 10.0.0.1/32 flowid 1:0x21\n");
  ASSERT_FALSE(parts.at("eth0").whole);
  EXPECT_FALSE(parts.at("eth0").filters.at(0).named);
  EXPECT_EQ(parts.at("eth0").filters.at(0).prio, 7u);
}

// Frames a payload as two 32-bit words in host byte order, the tag and then the payload's length,
// followed by the payload. The length leaves out the 8 bytes of the head: 100 bytes of payload
// give 108 in all, with 100 in the second word.
std::vector<char> tagged(std::uint32_t tag, const std::vector<std::uint8_t> &datagram) {
  const std::uint32_t head[2] = {tag, static_cast<std::uint32_t>(datagram.size())};
  std::vector<char> out(sizeof head + datagram.size());
  std::memcpy(out.data(), head, sizeof head);
  std::memcpy(out.data() + sizeof head, datagram.data(), datagram.size());
  return out;
}

// A kept tree gives back the records of its device's datagrams, those of
// another tag or device left out; bytes cut short are refused.
TEST(tc_snapshot, ReplayGivesTheRecordsOfItsDevice) {
  using tc_test::message;
  const auto qdisc = message(RTM_NEWQDISC, 0x10000, TC_H_ROOT).str(TCA_KIND, "htb").bytes();
  const auto mine = message(RTM_NEWTCLASS, 0x10020, 0x10001).str(TCA_KIND, "htb").bytes();
  const auto other = message(RTM_NEWTCLASS, 0x10021, 0x10001, 0, 9).str(TCA_KIND, "htb").bytes();
  std::vector<char> kept = tagged(3, tc_test::concat({qdisc, mine, other}));
  // The foreign class 1:21 is kept twice: among the tag 3 bytes, where only its device can rule it
  // out, and here under tag 9.
  const std::vector<char> elsewhere = tagged(9, other);
  kept.insert(kept.end(), elsewhere.begin(), elsewhere.end());
  tc_tree tree;
  bool any = false;
  std::string error;
  ASSERT_TRUE(replay_datagrams(kept, 3, tc_test::ifindex, tree, any, error)) << error;
  EXPECT_TRUE(any);
  ASSERT_EQ(tree.qdiscs.size(), 1u);
  ASSERT_EQ(tree.classes.size(), 1u);
  EXPECT_EQ(tree.classes[0].classid, 0x10020u);

  tc_tree none;
  // No frame has tag 4. That is a success with nothing found, and any, still true from the call
  // above, has to be cleared by this one.
  ASSERT_TRUE(replay_datagrams(kept, 4, tc_test::ifindex, none, any, error));
  EXPECT_FALSE(any);

  // The lost byte belongs to the last frame, which has tag 9, so a cut is refused even in a frame
  // that the replay for tag 3 would pass over.
  kept.pop_back();
  EXPECT_FALSE(replay_datagrams(kept, 3, tc_test::ifindex, none, any, error));
  EXPECT_EQ(error, "a kept tree is cut short");
}

}  // namespace
