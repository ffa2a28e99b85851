#include "collect.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "netlink.h"
#include "test_config.h"

namespace {

using test_config::add_class;
using test_config::nth_class;
using test_config::nth_client;

constexpr unsigned test_seq = 7;
constexpr unsigned test_port = 4242;

// One reply message written out field by field, as the kernel lays it out.
class message {
 public:
  explicit message(std::uint16_t type) {
    put<std::uint32_t>(0);  // nlmsg_len, filled in by bytes()
    put<std::uint16_t>(type);
    put<std::uint16_t>(NLM_F_MULTI);
    put<std::uint32_t>(test_seq);
    put<std::uint32_t>(test_port);
  }
  message &tcmsg(std::uint32_t handle, std::uint32_t parent = 0x10001, std::uint32_t info = 0) {
    put<std::uint8_t>(AF_UNSPEC);
    put<std::uint8_t>(0);
    put<std::uint16_t>(0);
    put<std::int32_t>(2);  // ifindex
    put<std::uint32_t>(handle);
    put<std::uint32_t>(parent);
    put<std::uint32_t>(info);
    return *this;
  }
  message &attr(std::uint16_t type, const void *payload, std::size_t len) {
    put<std::uint16_t>(static_cast<std::uint16_t>(4 + len));
    put<std::uint16_t>(type);
    const auto *p = static_cast<const std::uint8_t *>(payload);
    bytes_.insert(bytes_.end(), p, p + len);
    while (bytes_.size() % 4) {
      bytes_.push_back(0);
    }
    return *this;
  }
  message &kind() { return attr(TCA_KIND, "htb", 4); }
  // The kernel's tc_stats with its tail padding (40 bytes here), or the
  // first `len` bytes of it.
  message &stats(std::uint64_t bytes, std::uint32_t packets, std::size_t len = sizeof(tc_stats)) {
    tc_stats st{};
    st.bytes = bytes;
    st.packets = packets;
    return attr(TCA_STATS, &st, len);
  }
  // Cuts the message to `len` bytes in its header's length.
  message &claim_length(std::uint32_t len) {
    claimed_ = len;
    return *this;
  }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> b = bytes_;
    const std::uint32_t len = claimed_ ? claimed_ : static_cast<std::uint32_t>(b.size());
    std::memcpy(b.data(), &len, sizeof len);
    return b;
  }

 private:
  template <typename T>
  void put(T v) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&v);
    bytes_.insert(bytes_.end(), p, p + sizeof v);
  }
  std::vector<std::uint8_t> bytes_;
  std::uint32_t claimed_ = 0;
};

std::vector<std::uint8_t> class_reply(std::uint32_t handle, std::uint64_t bytes,
                                      std::uint32_t packets) {
  return message(RTM_NEWTCLASS).tcmsg(handle).kind().stats(bytes, packets).bytes();
}

int feed(const std::vector<std::uint8_t> &datagram) {
  return feed_replies(datagram.data(), datagram.size(), test_seq, test_port);
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto &p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

void credit(std::uint32_t handle, std::uint64_t bytes, std::uint32_t packets) {
  update_classes_list(static_cast<int>(handle >> 16), static_cast<int>(handle & 0xFFFF), bytes,
                      packets);
}

// Credits one tick the way the loop does: the poll, then first = 1 and the
// slot advanced.
void tick(std::uint32_t handle, std::uint64_t bytes, std::uint32_t packets) {
  credit(handle, bytes, packets);
  first = 1;
  counter = (counter + 1) % 9;
}

class collect : public test_config::monitor_test {
 protected:
  // Classes A (a1, a2), B (no clients), C (c1): 0x20 to 0x25.
  void SetUp() override {
    monitor_test::SetUp();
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

TEST_F(collect, CountersThatGoDownWrapAround) {
  update_classes_list(1, 0x20, 10000, 10);
  counter = 3;
  update_classes_list(1, 0x20, 4000, 4);
  const _bandview &qs = nth_class(0)->qs;
  const std::uint64_t wrapped = std::numeric_limits<std::uint64_t>::max() - 6000 + 1;
  EXPECT_EQ(qs.bps[3], static_cast<float>(static_cast<float>(wrapped) / tick_seconds));
  EXPECT_EQ(qs.pps[1], static_cast<float>(std::numeric_limits<std::uint32_t>::max() - 5));
}

TEST_F(collect, ClassFirstSeenLateIsCreditedWithAllItCounted) {
  counter = 4;
  update_classes_list(1, 0x23, 30000, 20);
  EXPECT_EQ(nth_class(1)->qs.bps[4], static_cast<float>(30000.0 / tick_seconds));
}

TEST_F(collect, DumpedClassIsCredited) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(feed(concat({class_reply(0x10021, 3000, 7), class_reply(0x10010, 600, 2)})), MNL_CB_OK);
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
      {"device gone",
       [] {
         auto m = message(NLMSG_ERROR);
         const nlmsgerr err{-ENODEV, {}};
         auto b = m.bytes();
         const auto *p = reinterpret_cast<const std::uint8_t *>(&err);
         b.insert(b.end(), p, p + sizeof err);
         const std::uint32_t len = static_cast<std::uint32_t>(b.size());
         std::memcpy(b.data(), &len, sizeof len);
         return b;
       }(),
       MNL_CB_ERROR, "RTNETLINK answers: No such device\n"},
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
  EXPECT_EQ(feed(message(RTM_NEWTCLASS).tcmsg(0x10025).kind().stats(77, 3, 36).bytes()), MNL_CB_OK);
  EXPECT_EQ(nth_client(2, 0)->qs.sent, 77u);
  EXPECT_EQ(nth_client(2, 0)->qs.pkts, 3u);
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
