/*
 * Feeds hand-built class messages to get_class and checks what reaches its consumer. Each test
 * goes through parse, which hands the bytes to feed_replies with get_class as the callback, while
 * record collects the classes and stderr is captured. The cases cover handles, the old and the
 * nested statistics, and attributes that are short, too long, unknown or of another kind; a bad
 * kind stops the message, bad statistics only leave their part out.
 */
#include "class_message.h"

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netlink.h"
#include "test_messages.h"

namespace {

using test_messages::attribute;
using test_messages::htb_class;
using test_messages::kernel_stats;
using test_messages::message;

struct parsed {
  std::vector<_qclass> classes;
  int result = 0;
  std::string err;
};

void record(const _qclass &qc, void *data) { static_cast<parsed *>(data)->classes.push_back(qc); }

parsed parse(const std::vector<std::uint8_t> &datagram) {
  parsed p;
  // counters keeps its default of true, so the nested and HTB statistics are read as well.
  class_consumer keep{record, &p};
  testing::internal::CaptureStderr();
  p.result = feed_replies(datagram.data(), datagram.size(), test_messages::test_seq,
                          test_messages::test_port, get_class, &keep);
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(class_message, HandlesSplitIntoMajorAndMinor) {
  // 0x10021 is major 1, minor 0x21, and info 0x80000 >> 16 is leaf 8. A parent of 0 gives -1 and
  // -1, which tells it from TC_H_ROOT's 0 and 0. The 0xFFFF values would come out as -1 if the
  // shift extended the sign.
  const struct {
    std::uint32_t handle, parent, info;
    int id[2], parent_id[2], leaf;
  } cases[] = {
      {0x10021, 0x10020, 0x80000, {1, 0x21}, {1, 0x20}, 8},
      {0x10001, TC_H_ROOT, 0, {1, 1}, {0, 0}, 0},
      {0, 0, 0, {0, 0}, {-1, -1}, 0},
      {TC_H_ROOT, 0xFFFF0020, 0xFFFF0000, {0, 0}, {0xFFFF, 0x20}, 0xFFFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.handle);
    const parsed p = parse(message(RTM_NEWTCLASS).tcmsg(c.handle, c.parent, c.info).kind().bytes());
    ASSERT_EQ(p.classes.size(), 1u);
    const _qclass &qc = p.classes[0];
    EXPECT_EQ(qc.class_id[0], c.id[0]);
    EXPECT_EQ(qc.class_id[1], c.id[1]);
    EXPECT_EQ(qc.parent_id[0], c.parent_id[0]);
    EXPECT_EQ(qc.parent_id[1], c.parent_id[1]);
    EXPECT_EQ(qc.leaf[0], 0);
    EXPECT_EQ(qc.leaf[1], c.leaf);
  }
}

TEST(class_message, StatisticsAreCopiedWhole) {
  const parsed p = parse(message(RTM_NEWTCLASS).tcmsg(0x10020).kind().stats(1234, 56).bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_EQ(p.classes[0].st.bytes, 1234u);
  EXPECT_EQ(p.classes[0].st.packets, 56u);
  EXPECT_EQ(p.classes[0].rcv.bytes, 1234u);
}

// Attributes that do not hold what their type needs are refused, never
// read: a kind without its terminating NUL or empty is no kind at all.
TEST(class_message, ShortAttributesAreRefused) {
  // Either kind fails the NUL-string check and stays out of the table, so get_class reports it and
  // returns before the consumer is called.
  const struct {
    const char *what;
    std::vector<std::uint8_t> datagram;
    const char *err;
  } cases[] = {
      {"kind without NUL", message(RTM_NEWTCLASS).tcmsg(0x10020).attr(TCA_KIND, "htb", 3).bytes(),
       "NULL kind\n"},
      {"empty kind", message(RTM_NEWTCLASS).tcmsg(0x10020).attr(TCA_KIND, "", 0).bytes(),
       "NULL kind\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const parsed p = parse(c.datagram);
    EXPECT_EQ(p.result, MNL_CB_ERROR);
    EXPECT_EQ(p.err, c.err);
    EXPECT_TRUE(p.classes.empty());
  }
}

// An attribute whose length runs past the message ends the walk there; the
// kind before it still counts, the statistics it claims are not read.
TEST(class_message, AttributeLongerThanItsMessageIsNotRead) {
  std::vector<std::uint8_t> m = message(RTM_NEWTCLASS).tcmsg(0x10020).kind().stats(99, 9).bytes();
  // The statistics attribute starts after header (16), tcmsg (20) and kind (8).
  const std::uint16_t claimed = 200;
  // An attribute begins with its 16-bit length, so this overwrites the one at 16 + 20 + 8 = 44.
  std::memcpy(m.data() + 44, &claimed, sizeof claimed);
  const parsed p = parse(m);
  EXPECT_EQ(p.result, MNL_CB_OK);
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_EQ(p.classes[0].st.bytes, 0u);
}

TEST(class_message, UnknownAttributeTypesAreSkipped) {
  // The unknown type comes before the kind, so the walk must get past it to find the rest.
  const parsed p = parse(
      message(RTM_NEWTCLASS).tcmsg(0x10020).attr(TCA_MAX + 5, "zz", 2).kind().stats(7, 1).bytes());
  EXPECT_EQ(p.result, MNL_CB_OK);
  EXPECT_EQ(p.err, "");
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_EQ(p.classes[0].st.bytes, 7u);
}

TEST(class_message, CountersComeFromTheNestedStatistics) {
  const parsed p = parse(htb_class(0x10021, 0x10020).bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  const class_counters &c = p.classes[0].counters;
  EXPECT_TRUE(c.basic && c.queue && c.rate_est && c.htb);
  // Both totals are above 2^32, so one cut to 32 bits would show as 2 or 3.
  EXPECT_EQ(c.bytes, 0x1'0000'0002ULL);
  EXPECT_EQ(c.packets, 0x2'0000'0003ULL);  // the 64-bit counter, not the 32-bit one
  EXPECT_EQ(c.qlen, 3u);
  EXPECT_EQ(c.backlog, 4500u);
  EXPECT_EQ(c.drops, 11u);
  EXPECT_EQ(c.requeues, 2u);
  EXPECT_EQ(c.overlimits, 42u);
  EXPECT_EQ(c.rate_bps, 125000u);
  EXPECT_EQ(c.rate_pps, 100u);
  EXPECT_EQ(c.lends, 379u);
  EXPECT_EQ(c.borrows, 221u);
  EXPECT_EQ(c.giants, 1u);
  EXPECT_EQ(c.tokens, -7000);
  EXPECT_EQ(c.ctokens, 1743);
}

TEST(class_message, WithoutThePacketCounterOf64BitsThe32BitOneServes) {
  const kernel_stats k;
  const parsed p = parse(message(RTM_NEWTCLASS)
                             .tcmsg(0x10021)
                             .kind()
                             .nest(TCA_STATS2, {attribute(TCA_STATS_BASIC, k.basic)})
                             .bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_EQ(p.classes[0].counters.packets, 77u);
  // Each part has a flag of its own, so basic alone leaves queue false.
  EXPECT_FALSE(p.classes[0].counters.queue);
}

// Each part of the nested statistics is a kernel structure of one size: a
// part of any other size is refused and the others still count.
TEST(class_message, NestedPartsOfTheWrongSizeAreRefused) {
  const kernel_stats k;
  // The size must be exact: 12 bytes hold basic's two fields, 8 + 4, but the structure is 16 with
  // its tail padding on 64-bit, so they are refused.
  const struct {
    const char *what;
    std::vector<std::uint8_t> part;
    bool class_counters::*refused;
  } cases[] = {
      {"basic cut to 12 bytes", attribute(TCA_STATS_BASIC, k.basic, 12), &class_counters::basic},
      {"basic grown to 20 bytes", attribute(TCA_STATS_BASIC, std::array<char, 20>{}),
       &class_counters::basic},
      {"queue cut to 16 bytes", attribute(TCA_STATS_QUEUE, k.queue, 16), &class_counters::queue},
      {"rate estimate of 4 bytes", attribute(TCA_STATS_RATE_EST, *k.est, 4),
       &class_counters::rate_est},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // No TCA_STATS goes with the part: from that block copy_old_stats would set basic and queue,
    // and the flag would no longer tell whether the part was refused.
    const parsed alone =
        parse(message(RTM_NEWTCLASS).tcmsg(0x10021).kind().nest(TCA_STATS2, {c.part}).bytes());
    ASSERT_EQ(alone.classes.size(), 1u);
    EXPECT_FALSE(alone.classes[0].counters.*c.refused);
    EXPECT_EQ(alone.classes[0].counters.bytes, 0u);
  }
}

TEST(class_message, ShortPacketCounterAndExtraStatisticsAreRefused) {
  const kernel_stats k;
  const std::uint32_t half = 5;
  message m(RTM_NEWTCLASS);
  m.tcmsg(0x10021).kind();
  // Four bytes are no MNL_TYPE_U64, so the 32-bit count of 77 is used.
  m.nest(TCA_STATS2, {attribute(TCA_STATS_BASIC, k.basic), attribute(TCA_STATS_PKT64, half)});
  m.attr(TCA_XSTATS, &k.htb, sizeof k.htb - 4);
  const parsed p = parse(m.bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_EQ(p.classes[0].counters.packets, 77u);
  EXPECT_FALSE(p.classes[0].counters.htb);
}

TEST(class_message, ExtraStatisticsOfAnotherKindAreNotReadAsHtb) {
  const kernel_stats k;
  // The block has the right size for HTB, so the kind alone keeps it from being read. The 4 counts
  // the NUL, without which the kind itself would be refused.
  const parsed p = parse(message(RTM_NEWTCLASS)
                             .tcmsg(0x10021)
                             .attr(TCA_KIND, "tbf", 4)
                             .attr(TCA_XSTATS, &k.htb, sizeof k.htb)
                             .bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_FALSE(p.classes[0].counters.htb);
}

// A part whose length runs past its nest is not read, even when the
// message goes on behind the nest.
TEST(class_message, PartLongerThanItsNestIsNotRead) {
  const kernel_stats k;
  std::vector<std::uint8_t> basic = attribute(TCA_STATS_BASIC, k.basic);
  // The part is 4 + 16 = 20 bytes on 64-bit. A length of 40 passes the end of the nest but not
  // that of the message, since the 24 bytes of TCA_XSTATS follow: the walk has to stop at the
  // nest's own end.
  const std::uint16_t claimed = 40;
  std::memcpy(basic.data(), &claimed, sizeof claimed);
  const parsed p = parse(message(RTM_NEWTCLASS)
                             .tcmsg(0x10021)
                             .kind()
                             .nest(TCA_STATS2, {basic})
                             .attr(TCA_XSTATS, &k.htb, sizeof k.htb)
                             .bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_FALSE(p.classes[0].counters.basic);
  // The outer walk steps by the nest's length, which is intact, and so still reaches TCA_XSTATS.
  EXPECT_TRUE(p.classes[0].counters.htb);
}

TEST(class_message, NestedStatisticsShorterThanAnAttributeAreRefused) {
  // Two bytes cannot hold an attribute's 4-byte header, so the nest is refused; the class itself
  // is still handed on.
  const parsed p =
      parse(message(RTM_NEWTCLASS).tcmsg(0x10021).kind().attr(TCA_STATS2, "ab", 2).bytes());
  EXPECT_EQ(p.result, MNL_CB_OK);
  ASSERT_EQ(p.classes.size(), 1u);
  EXPECT_FALSE(p.classes[0].counters.basic);
}

TEST(class_message, WithoutNestedStatisticsTheOldBlockServes) {
  const parsed p = parse(message(RTM_NEWTCLASS).tcmsg(0x10021).kind().stats(900, 9).bytes());
  ASSERT_EQ(p.classes.size(), 1u);
  // Without TCA_STATS2 basic is still false when get_class comes to the old block, which is what
  // lets copy_old_stats run.
  EXPECT_TRUE(p.classes[0].counters.basic);
  EXPECT_EQ(p.classes[0].counters.bytes, 900u);
  EXPECT_EQ(p.classes[0].counters.packets, 9u);
}

}  // namespace
