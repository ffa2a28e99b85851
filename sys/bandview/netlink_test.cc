#include "netlink.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_messages.h"

namespace {

using test_messages::class_reply;
using test_messages::concat;
using test_messages::error_reply;
using test_messages::message;
using test_messages::test_port;
using test_messages::test_seq;

int count_message(const nlmsghdr *, void *data) {
  ++*static_cast<int *>(data);
  return MNL_CB_OK;
}

struct fed {
  int result;
  int messages = 0;
  std::string err;
};

fed feed(const std::vector<std::uint8_t> &datagram) {
  fed f{};
  // A copy of exactly the datagram's size, so that ASan sees a read past it.
  std::vector<std::uint8_t> exact(datagram);
  testing::internal::CaptureStderr();
  f.result =
      feed_replies(exact.data(), exact.size(), test_seq, test_port, count_message, &f.messages);
  f.err = testing::internal::GetCapturedStderr();
  return f;
}

// 17 bytes whose nlmsg_len is 0xd5000014: at 2^31 or more it passes
// libmnl's signed length test.
const std::vector<std::uint8_t> huge_length = {0x14, 0x00, 0x00, 0xd5, 0x4b, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0xd5, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x00};

// Nothing at or past the bad length is read; the messages before it are.
TEST(netlink, LengthsBeyondTheDatagramAreRefused) {
  std::vector<std::uint8_t> one_past = class_reply(0x10020, 1, 1);
  const std::uint32_t claimed = static_cast<std::uint32_t>(one_past.size()) + 1;
  std::memcpy(one_past.data(), &claimed, sizeof claimed);
  const struct {
    const char *what;
    std::vector<std::uint8_t> datagram;
    int messages;
    const char *err;
  } cases[] = {
      {"length of 2^31 and more", huge_length, 0,
       "Malformed netlink message: 3573547028 bytes in 17\n"},
      {"one byte past the datagram", one_past, 0, "Malformed netlink message: 89 bytes in 88\n"},
      {"shorter than its header, after a class",
       concat({class_reply(0x10020, 1, 1), message(RTM_NEWTCLASS).claim_length(8).bytes()}), 1,
       "Malformed netlink message: 8 bytes in 16\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const fed f = feed(c.datagram);
    EXPECT_EQ(f.result, MNL_CB_ERROR);
    EXPECT_EQ(f.messages, c.messages);
    EXPECT_EQ(f.err, c.err);
  }
}

// With the request's sequence number (it is the time, and so guessable)
// and port id 0 these bytes pass every test libmnl makes, and its walk ran
// off the datagram.
TEST(netlink, HugeLengthWithTheRequestsSequenceNumber) {
  std::vector<std::uint8_t> exact(huge_length);
  int messages = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      feed_replies(exact.data(), exact.size(), 0x4bd50000, test_port, count_message, &messages),
      MNL_CB_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Malformed netlink message: 3573547028 bytes in 17\n");
  EXPECT_EQ(messages, 0);
}

// What another process could send: nothing of it is read as a reply to
// this request, neither the end of the dump nor an error.
TEST(netlink, MessagesOfAnotherSequenceOrPortAreDropped) {
  for (const auto &[seq, port] : {std::pair{test_seq + 1, test_port},
                                  {0u, test_port},
                                  {test_seq, test_port + 1},
                                  {test_seq, 0u},
                                  {0u, 0u}}) {
    SCOPED_TRACE(testing::Message() << "seq " << seq << " port " << port);
    const fed f = feed(concat({message(RTM_NEWTCLASS, seq, port).tcmsg(0x10020).kind().bytes(),
                               error_reply(-ENODEV, seq, port),
                               message(NLMSG_DONE, seq, port).payload(0).bytes()}));
    EXPECT_EQ(f.result, MNL_CB_OK);
    EXPECT_EQ(f.messages, 0);
    EXPECT_EQ(f.err, "");
  }
}

TEST(netlink, RepliesToThisRequestAreRead) {
  const fed f = feed(concat({class_reply(0x10020, 1, 1), class_reply(0x10021, 1, 1),
                             message(NLMSG_DONE).payload(0).bytes()}));
  EXPECT_EQ(f.result, MNL_CB_STOP);
  EXPECT_EQ(f.messages, 2);
}

TEST(netlink, AnyErrorNumberIsReported) {
  for (int error : {-ENODEV, ENODEV, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(error);
    const fed f = feed(error_reply(error));
    EXPECT_EQ(f.result, MNL_CB_ERROR);
    const int shown = error == INT_MIN ? INT_MAX : error < 0 ? -error : error;
    EXPECT_EQ(f.err, std::string("RTNETLINK answers: ") + std::strerror(shown) + "\n");
  }
}

}  // namespace
