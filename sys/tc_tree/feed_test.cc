/*
 * Checks feed_dump on datagrams built in memory, with no socket. feed() passes the bytes with
 * take_class as the handler, which parses each message it is given and collects the class ids, so
 * that a test can compare the result, the ids delivered and the error text. The cases cover where
 * reading a datagram stops, which messages are passed over and how failures are worded.
 */
#include <gtest/gtest.h>
#include <linux/pkt_sched.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dump_socket.h"
#include "messages.h"
#include "test_builder.h"

namespace {

using tc_test::concat;
using tc_test::control;
using tc_test::message;

struct fed {
  feed_result result;
  std::vector<tc_handle> classes;
  std::string error;
};

// A refused parse returns false, which feed_dump turns into a failure that keeps the parser's own
// error text.
bool take_class(const nlmsghdr *n, void *data, std::string &error) {
  class_record c;
  if (!parse_class(n, c, error)) {
    return false;
  }
  static_cast<std::vector<tc_handle> *>(data)->push_back(c.classid);
  return true;
}

fed feed(const std::vector<std::uint8_t> &datagram) {
  fed f{};
  // Exactly the datagram's size, so that ASan sees a read past it.
  const std::vector<std::uint8_t> exact(datagram);
  f.result = feed_dump(exact.data(), exact.size(), tc_test::seq, tc_test::port, take_class,
                       &f.classes, f.error);
  return f;
}

// The message takes 44 bytes: 16 of netlink header, 20 of tcmsg and 8 for the kind attribute with
// its NUL.
std::vector<std::uint8_t> a_class(tc_handle id) {
  return message(RTM_NEWTCLASS, id, 0x10001).str(TCA_KIND, "htb").bytes();
}

TEST(tc_feed, MessagesUntilTheEndOfTheDump) {
  const fed more = feed(concat({a_class(0x10010), a_class(0x10011)}));
  EXPECT_EQ(more.result, feed_result::more);
  EXPECT_EQ(more.classes, (std::vector<tc_handle>{0x10010, 0x10011}));
  // The class behind NLMSG_DONE must not be delivered: feed_dump returns at the end mark.
  const fed done = feed(concat({a_class(0x10012), control(NLMSG_DONE, 0), a_class(0x10013)}));
  EXPECT_EQ(done.result, feed_result::done);
  EXPECT_EQ(done.classes, (std::vector<tc_handle>{0x10012}));
  EXPECT_TRUE(done.error.empty());
}

// Only the answer to this request is read: another sequence number or
// port id is some other exchange.
TEST(tc_feed, OtherExchangesArePassedOver) {
  message stray(RTM_NEWTCLASS, 0x10099, 0x10001);
  stray.str(TCA_KIND, "htb");
  std::vector<std::uint8_t> other_seq = stray.bytes();
  other_seq[8] ^= 1;  // nlmsg_seq
  // This end mark carries port id 1; had it been read, the result would be `done` instead of
  // `more`.
  const fed f =
      feed(concat({other_seq, control(NLMSG_DONE, 0, tc_test::seq, 1), a_class(0x10010)}));
  EXPECT_EQ(f.result, feed_result::more);
  EXPECT_EQ(f.classes, (std::vector<tc_handle>{0x10010}));
}

TEST(tc_feed, FailuresCarryTheirReason) {
  // Errors travel as negated errno values; the expected text is that of the positive one.
  const nlmsgerr refused{-ENOENT, {}};
  std::vector<std::uint8_t> past_end = a_class(0x10010);
  past_end[0] += 4;  // nlmsg_len one word past the datagram
  std::vector<std::uint8_t> interrupted = a_class(0x10010);
  interrupted[6] |= NLM_F_DUMP_INTR;  // nlmsg_flags
  const struct {
    const char *what;
    std::vector<std::uint8_t> datagram;
    const char *error;
  } cases[] = {
      {"an error reply", control(NLMSG_ERROR, refused),
       "RTNETLINK answers: No such file or directory"},
      {"a dump the kernel broke off", control(NLMSG_DONE, -EMSGSIZE),
       "RTNETLINK answers: Message too long"},
      {"a length past the datagram", past_end, "malformed netlink message: 48 bytes in 44"},
      {"a dump the kernel marks as interrupted", interrupted, "the tree changed during the dump"},
      {"a reply the handler refuses",
       message(RTM_NEWTCLASS, 0x10010, 0x10001).raw(TCA_KIND, "ht", 2).bytes(),
       "malformed tc attribute 1 in class 1:10"},
  };
  for (const auto &c : cases) {
    const fed f = feed(c.datagram);
    // EXPECT rather than ASSERT, so that one failing case does not hide the cases after it.
    EXPECT_EQ(f.result, feed_result::failed) << c.what;
    EXPECT_EQ(f.error, c.error) << c.what;
  }
}

// An acknowledgement ends the exchange like the end of a dump.
TEST(tc_feed, AnAcknowledgementEnds) {
  const nlmsgerr ack{0, {}};
  EXPECT_EQ(feed(control(NLMSG_ERROR, ack)).result, feed_result::done);
}

}  // namespace
