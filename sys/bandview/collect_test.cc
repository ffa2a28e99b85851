#include "collect.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "netlink.h"
#include "records.h"
#include "test_config.h"
#include "test_messages.h"

namespace {

using test_config::add_class;
using test_config::nth_class;
using test_config::nth_client;

using test_messages::class_reply;
using test_messages::concat;
using test_messages::message;
using test_messages::test_port;
using test_messages::test_seq;

int feed(const std::vector<std::uint8_t> &datagram) {
  return credit_replies(datagram.data(), datagram.size(), test_seq, test_port);
}

void credit(std::uint32_t handle, std::uint64_t bytes, std::uint32_t packets) {
  update_classes_list(static_cast<int>(handle >> 16), static_cast<int>(handle & 0xFFFF), bytes,
                      packets);
}

// A clock that moves on by `step` seconds each time it is read: by default
// one period, as it does while the ticks come on time.
double fake_now = 0;
double step = tick_seconds;
int clock_reads = 0;
double fake_clock() {
  ++clock_reads;
  return fake_now += step;
}

// Credits one tick the way the loop does: the poll, then first = 1 and the
// slot advanced.
void tick(std::uint32_t handle, std::uint64_t bytes, std::uint32_t packets) {
  begin_poll();
  credit(handle, bytes, packets);
  first = 1;
  counter = (counter + 1) % 9;
}

class collect : public test_config::monitor_test {
 protected:
  // Classes A (a1, a2), B (no clients), C (c1): 0x20 to 0x25.
  void SetUp() override {
    monitor_test::SetUp();
    fake_now = 1000;
    step = tick_seconds;
    clock_reads = 0;
    monotonic_seconds = fake_clock;
    add_class("A", {{"a1"}, {"a2"}});
    add_class("B");
    add_class("C", {{"c1"}});
    index_classes_list();
    first = 1;
  }
};

TEST_F(collect, MinorsFollowListOrderFromTwenty) {
  const struct {
    std::uint32_t handle;
    _bandview *qs;
  } cases[] = {
      {0x10020, &nth_class(0)->qs},     {0x10021, &nth_client(0, 0)->qs},
      {0x10022, &nth_client(0, 1)->qs}, {0x10023, &nth_class(1)->qs},
      {0x10024, &nth_class(2)->qs},     {0x10025, &nth_client(2, 0)->qs},
      {0x10010, &default_class.qs},
  };
  for (const auto &c : cases) {
    credit(c.handle, 1000 + c.handle, 5);
    EXPECT_EQ(c.qs->sent, 1000 + c.handle) << std::hex << c.handle;
  }
}

TEST_F(collect, ForeignAndUnknownIdsAreIgnored) {
  // The root class, another qdisc's class, a minor nobody has, a minor that
  // matches a configured one under the wrong major.
  for (std::uint32_t handle : {0x10001u, 0x20020u, 0x10026u, 0x1001Fu, 0x10000u, 0xFFFF0020u}) {
    credit(handle, 5000, 5);
  }
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    EXPECT_EQ(q->qs.sent, 0u);
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      EXPECT_EQ(c->qs.sent, 0u);
    }
  }
  EXPECT_EQ(default_class.qs.sent, 0u);
}

TEST_F(collect, ThreeThousandBytesInATickIsNineThousandPerSecond) {
  update_classes_list(1, 0x20, 3000, 0);
  EXPECT_EQ(nth_class(0)->qs.bps[0], 9000.0087890625f);
}

TEST_F(collect, FirstTickOnlyRecordsTheBase) {
  first = 0;
  tick(0x10020, 123456, 99);
  const _bandview &qs = nth_class(0)->qs;
  EXPECT_EQ(qs.bps[0], 0.0f);
  EXPECT_EQ(qs.pps[0], 0.0f);
  EXPECT_EQ(qs.sent, 123456u);
  EXPECT_EQ(qs.pkts, 99u);
  tick(0x10020, 123456 + 3000, 109);
  EXPECT_EQ(qs.bps[1], 9000.0087890625f);
}

TEST_F(collect, PacketsAreSampledOnSlotsZeroThreeSix) {
  first = 0;
  std::uint32_t packets = 0;
  for (int t = 0; t < 10; t++) {
    tick(0x10021, 0, packets += 30);
  }
  // Ticks on slots 0, 3, 6 and, after the wrap, 0 again.
  const _bandview &qs = nth_client(0, 0)->qs;
  EXPECT_EQ(qs.pps[0], 30.0f);
  EXPECT_EQ(qs.pps[1], 30.0f);
  EXPECT_EQ(qs.pps[2], 30.0f);
  EXPECT_EQ(counter, 1);
}

// The class was deleted and made again (every reload of the tree): the
// slot shows nothing rather than a wrap of 2^64 bytes, and the next tick
// counts from the new class's counters.
TEST_F(collect, CountersThatGoDownStartAgain) {
  first = 0;
  tick(0x10020, 10000, 10);
  counter = 3;
  tick(0x10020, 4000, 4);
  const _bandview &qs = nth_class(0)->qs;
  EXPECT_EQ(qs.bps[3], 0.0f);
  EXPECT_EQ(qs.pps[1], 0.0f);
  tick(0x10020, 7000, 14);
  EXPECT_EQ(qs.bps[4], 9000.0087890625f);
}

TEST_F(collect, CountersThatWrapCountOn) {
  first = 0;
  constexpr std::uint64_t top64 = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint32_t top32 = std::numeric_limits<std::uint32_t>::max();
  tick(0x10020, top64 - 999, top32 - 4);
  counter = 3;
  tick(0x10020, 2000, 5);
  const _bandview &qs = nth_class(0)->qs;
  EXPECT_EQ(qs.bps[3], 9000.0087890625f);
  EXPECT_EQ(qs.pps[1], 10.0f);
}

// One poll held up for two seconds, then ticks on time again; 3000 bytes
// and 30 packets every third of a second throughout. Every tick is put on
// a slot that samples packets.
TEST_F(collect, RatesDivideByTheMeasuredTime) {
  first = 0;
  const struct {
    double seconds;
    float rate;
    float packets;
  } ticks[] = {
      {tick_seconds, 0, 0},
      {tick_seconds, 9000.0087890625f, 30},
      {2.0, 9000.0f, static_cast<float>(180 * (tick_seconds / 2.0))},
      {tick_seconds, 9000.0087890625f, 30},
      // Jitter within a twentieth of the period: the nominal tick.
      {tick_seconds + 0.01, 9000.0087890625f, 30},
      {tick_seconds - 0.01, 9000.0087890625f, 30},
  };
  std::uint64_t periods = 0;
  for (int i = 0; i < static_cast<int>(std::size(ticks)); i++) {
    const auto &t = ticks[i];
    step = t.seconds;
    periods += static_cast<std::uint64_t>(std::lround(t.seconds / tick_seconds));
    counter = i * 3 % 9;
    tick(0x10020, periods * 3000, static_cast<std::uint32_t>(periods * 30));
    const _bandview &qs = nth_class(0)->qs;
    EXPECT_EQ(qs.bps[i * 3 % 9], t.rate) << "tick " << i;
    EXPECT_EQ(qs.pps[i % 3], t.packets) << "tick " << i;
  }
}

// The time of a poll is read once, whatever it reports; crediting without
// a timed poll counts one period.
TEST_F(collect, ClockIsReadOncePerPoll) {
  for (int poll = 1; poll <= 3; poll++) {
    begin_poll();
    EXPECT_EQ(feed(concat({class_reply(0x10001, 900, 9), class_reply(0x10020, 500, 5),
                           class_reply(0x10021, 400, 4), class_reply(0x10010, 0, 0)})),
              MNL_CB_OK);
    EXPECT_EQ(clock_reads, poll);
  }
  EXPECT_EQ(qclass_list("lo"), 0);
  EXPECT_EQ(clock_reads, 4);
}

TEST_F(collect, ClassFirstSeenLateIsCreditedWithAllItCounted) {
  counter = 4;
  update_classes_list(1, 0x23, 30000, 20);
  EXPECT_EQ(nth_class(1)->qs.bps[4], static_cast<float>(30000.0 / tick_seconds));
}

TEST_F(collect, DumpedClassIsCredited) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(feed(concat({class_reply(0x10021, 3000, 7, 0x10020), class_reply(0x10010, 600, 2)})),
            MNL_CB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(nth_client(0, 0)->qs.sent, 3000u);
  EXPECT_EQ(nth_client(0, 0)->qs.pkts, 7u);
  EXPECT_EQ(default_class.qs.sent, 600u);
}

TEST_F(collect, DeletedClassIsSaidAndCredited) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(feed(message(RTM_DELTCLASS).tcmsg(0x10024).kind().stats(800, 1).bytes()), MNL_CB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "deleted ");
  EXPECT_EQ(nth_class(2)->qs.sent, 800u);
}

TEST_F(collect, MessagesThatAreNoClass) {
  const struct {
    const char *what;
    std::vector<std::uint8_t> datagram;
    int result;
    const char *message;
  } cases[] = {
      {"another type is skipped",
       concat({message(RTM_NEWQDISC).tcmsg(0x10000).kind().bytes(), class_reply(0x10020, 50, 1)}),
       MNL_CB_OK, "Not a class\n"},
      {"shorter than header and tcmsg",
       message(RTM_NEWTCLASS).tcmsg(0x10020).claim_length(30).bytes(), MNL_CB_ERROR,
       "Wrong len -6\n"},
      {"no kind", message(RTM_NEWTCLASS).tcmsg(0x10020).stats(50, 1).bytes(), MNL_CB_ERROR,
       "NULL kind\n"},
      {"device gone", test_messages::error_reply(-ENODEV), MNL_CB_ERROR,
       "RTNETLINK answers: No such device\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(feed(c.datagram), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // Only the class after the skipped message counted.
  EXPECT_EQ(nth_class(0)->qs.sent, 50u);
}

TEST_F(collect, ShortOrMissingStatisticsCreditNothing) {
  update_classes_list(1, 0x20, 9000, 9);
  update_classes_list(1, 0x23, 9000, 9);
  testing::internal::CaptureStderr();
  EXPECT_EQ(feed(concat({message(RTM_NEWTCLASS).tcmsg(0x10020).kind().stats(50, 1, 35).bytes(),
                         message(RTM_NEWTCLASS).tcmsg(0x10023).kind().bytes()})),
            MNL_CB_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "statistics truncated");
  for (int i : {0, 1}) {
    EXPECT_EQ(nth_class(i)->qs.sent, 0u);
    EXPECT_EQ(nth_class(i)->qs.pkts, 0u);
  }
}

TEST_F(collect, StatisticsWithoutTailPaddingAreEnough) {
  EXPECT_EQ(feed(message(RTM_NEWTCLASS).tcmsg(0x10025, 0x10024).kind().stats(77, 3, 36).bytes()),
            MNL_CB_OK);
  EXPECT_EQ(nth_client(2, 0)->qs.sent, 77u);
  EXPECT_EQ(nth_client(2, 0)->qs.pkts, 3u);
}

// A second device's polls credit its own histories, counters and clock;
// the records, and the walk outside the collection, keep the interface's.
TEST_F(collect, SecondDeviceKeepsItsOwnCollection) {
  keep_reported_classes(true);
  tick(0x10021, 1000, 10);
  device_collection ifb;
  {
    const device_collection::active on(ifb);
    EXPECT_EQ(counter, 0) << "a collection of its own starts at the first slot";
    EXPECT_EQ(first, 0);
    begin_dump();
    begin_poll();
    // The IFB device's tree is flat: a client's class hangs from the root.
    ASSERT_EQ(feed(concat({class_reply(0x10021, 777, 7, 0x10001), class_reply(0x10010, 55, 1),
                           class_reply(0x10001, 900, 9)})),
              MNL_CB_OK);
    EXPECT_TRUE(misfits().empty());
    first = 1;
    counter = (counter + 1) % 9;
    EXPECT_EQ(credited_history(0x21)->sent, 777u);
    EXPECT_EQ(credited_history(0x10)->sent, 55u);
    ASSERT_NE(reported_class(0x21), nullptr);
    EXPECT_EQ(unowned_classes().size(), 1u);
  }
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(nth_client(0, 0)->qs.sent, 1000u);
  EXPECT_EQ(default_class.qs.sent, 0u);
  EXPECT_EQ(credited_history(0x21), &nth_client(0, 0)->qs);
  EXPECT_EQ(reported_class(0x21), nullptr) << "the interface's dump held no such class";
  EXPECT_TRUE(unowned_classes().empty());
  begin_dump();
  EXPECT_EQ(feed(class_reply(0x10021, 2000, 20, 0x10001)), MNL_CB_OK);
  EXPECT_EQ(misfits().size(), 1u) << "the interface's tree has it under its class";
  EXPECT_EQ(nth_client(0, 0)->qs.sent, 1000u);
  // The walk sees whichever collection is active.
  const auto sent_of_a1 = [] {
    std::uint64_t sent = 0;
    for_each_record([&](const monitor_record &r) {
      if (r.kind == record_kind::client && r.minor == 0x21) {
        sent = r.qs->sent;
      }
    });
    return sent;
  };
  EXPECT_EQ(sent_of_a1(), 1000u);
  const device_collection::active on(ifb);
  EXPECT_EQ(sent_of_a1(), 777u);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(first, 1);
}

// A tree numbered otherwise than the file (an edit not yet read) is told,
// not credited to whoever the file gives the id.
TEST_F(collect, ClassesThatDoNotFitTheFileAreNotCredited) {
  keep_reported_classes(true);
  begin_dump();
  EXPECT_EQ(
      feed(concat({class_reply(0x10021, 3000, 7, 0x10024), class_reply(0x10022, 5, 1, 0x10020),
                   class_reply(0x10077, 9, 1, 0x10020), class_reply(0x10001, 1, 1, 0xffffffff)})),
      MNL_CB_OK);
  EXPECT_EQ(nth_client(0, 0)->qs.sent, 0u);
  EXPECT_EQ(nth_client(0, 1)->qs.sent, 5u);
  ASSERT_EQ(misfits().size(), 2u);
  EXPECT_EQ(misfit_warning(misfits()),
            "bandview: warning: class 1:0x21 has parent 1:0x24 in the kernel, 1:0x20 in the file: "
            "not credited\n"
            "bandview: warning: class 1:0x77 is in the kernel's tree but not in the file: not "
            "credited\n");
  EXPECT_EQ(unowned_classes().size(), 3u);
  begin_dump();
  EXPECT_TRUE(misfits().empty());
}

TEST_F(collect, EndOfDumpStops) {
  EXPECT_EQ(feed(concat({class_reply(0x10020, 1, 1), message(NLMSG_DONE).bytes()})), MNL_CB_STOP);
}

TEST_F(collect, UnknownDeviceFailsThePoll) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(qclass_list("no-such-dev0"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot find device \"no-such-dev0\"\n");
  EXPECT_EQ(counter, 0);
}

TEST_F(collect, LoopbackWithoutClassesIsACompleteDump) {
  EXPECT_EQ(qclass_list("lo"), 0);
  EXPECT_EQ(counter, 1);
}

TEST(collect_index, ConfigurationsBeyondSixteenBitMinorsAreCut) {
  init_classes_list();
  // One class with 65,600 clients: minors past 0xFFFF cannot be reported.
  open_next_class();
  init_clients_list();
  set_class_name("big");
  for (int i = 0; i < 65600; i++) {
    open_next_client();
    set_client_name("c");
  }
  index_classes_list();
  update_classes_list(1, 0xFFFF, 42, 1);
  q_client *c = classes_list->clients_list.get();
  for (int minor = 0x21; minor < 0xFFFF; minor++) {
    c = c->next.get();
  }
  EXPECT_EQ(c->qs.sent, 42u);
  clear_classes_index();
  free_classes_list();
  init_classes_list();
  reset_collection();
}

}  // namespace
