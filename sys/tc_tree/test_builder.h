// tc reply messages for the unit tests, built with the same libmnl calls
// a kernel-side writer would use: a header, a tcmsg, then attributes and
// nests in order.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tc_test {

// Builds netlink messages as raw bytes in fixed, zeroed buffers. A message starts with its
// headers, grows at its tail through chained calls, and is copied out by bytes(); control() makes
// the messages that end or fail an exchange, and concat() joins several into one datagram. The
// three constants are the defaults for both kinds, so messages built without other arguments agree
// on sequence, port and device. Each open() needs its close() before the bytes are taken.
inline constexpr unsigned int seq = 7;
inline constexpr unsigned int port = 4242;
inline constexpr int ifindex = 3;

// Copies are whole messages: the builder keeps offsets, not pointers,
// into its own buffer.
class message {
 public:
  // For a filter, `info` carries the priority in the upper 16 bits and the protocol in network
  // order in the lower: priority 5 and ip give 0x00050008 on a little-endian machine.
  message(std::uint16_t type, std::uint32_t handle, std::uint32_t parent, std::uint32_t info = 0,
          int index = ifindex) {
    nlmsghdr *n = mnl_nlmsg_put_header(buf_.data());
    n->nlmsg_type = type;
    n->nlmsg_flags = NLM_F_MULTI;
    n->nlmsg_seq = seq;
    n->nlmsg_pid = port;
    auto *t = static_cast<tcmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(tcmsg)));
    t->tcm_family = AF_UNSPEC;
    t->tcm_ifindex = index;
    t->tcm_handle = handle;
    t->tcm_parent = parent;
    t->tcm_info = info;
  }
  // The terminating zero is part of the attribute's payload and counts in its length.
  message &str(std::uint16_t type, const char *s) {
    mnl_attr_put_strz(n(), type, s);
    return *this;
  }
  message &u32(std::uint16_t type, std::uint32_t v) {
    mnl_attr_put_u32(n(), type, v);
    return *this;
  }
  message &u64(std::uint16_t type, std::uint64_t v) {
    mnl_attr_put_u64(n(), type, v);
    return *this;
  }
  // `len` is the payload alone; libmnl adds the four-byte header and pads to four, so 5 bytes give
  // an attribute length of 9 and take 12.
  message &raw(std::uint16_t type, const void *p, std::size_t len) {
    mnl_attr_put(n(), type, len, p);
    return *this;
  }
  template <typename T>
  message &put(std::uint16_t type, const T &v) {
    return raw(type, &v, sizeof v);
  }
  // Attributes put after this fall inside the nest. Opened first in a message it stands at offset
  // 36, after the 16-byte header and the 20-byte tcmsg.
  message &open(std::uint16_t type) {
    const nlattr *nest = mnl_attr_nest_start(n(), type);
    nests_.push_back(reinterpret_cast<const char *>(nest) - buf_.data());
    return *this;
  }
  // Ends the nest opened last, setting its length from the message's present tail, so inner nests
  // must close before outer ones. At least one must be open.
  message &close() {
    mnl_attr_nest_end(n(), reinterpret_cast<nlattr *>(buf_.data() + nests_.back()));
    nests_.pop_back();
    return *this;
  }
  const nlmsghdr *header() const { return reinterpret_cast<const nlmsghdr *>(buf_.data()); }
  std::vector<std::uint8_t> bytes() const {
    const auto *p = reinterpret_cast<const std::uint8_t *>(buf_.data());
    // Copies only the length the header states, not the whole buffer: 36 bytes for a message
    // without attributes.
    return std::vector<std::uint8_t>(p, p + header()->nlmsg_len);
  }

 private:
  nlmsghdr *n() { return reinterpret_cast<nlmsghdr *>(buf_.data()); }
  // The whole message must fit here, since the put calls used are given no buffer size to check
  // against.
  alignas(nlmsghdr) std::array<char, 1024> buf_{};
  std::vector<std::ptrdiff_t> nests_;
};

// A control message (NLMSG_DONE, NLMSG_ERROR) with the payload given.
template <typename T>
std::vector<std::uint8_t> control(std::uint16_t type, const T &payload, unsigned int s = seq,
                                  unsigned int p = port) {
  alignas(nlmsghdr) std::array<char, 256> buf{};
  nlmsghdr *n = mnl_nlmsg_put_header(buf.data());
  n->nlmsg_type = type;
  n->nlmsg_flags = NLM_F_MULTI;
  n->nlmsg_seq = s;
  n->nlmsg_pid = p;
  // The extra header call reserves the room and raises the message length, which the copy below
  // relies on; a four-byte payload gives 20 bytes.
  std::memcpy(mnl_nlmsg_put_extra_header(n, sizeof payload), &payload, sizeof payload);
  const auto *b = reinterpret_cast<const std::uint8_t *>(n);
  return std::vector<std::uint8_t>(b, b + n->nlmsg_len);
}

inline std::vector<std::uint8_t> concat(std::vector<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto &p : parts) {
    // Nothing is put between the parts: netlink wants each message at a multiple of four, which
    // libmnl's padding already gives.
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

}  // namespace tc_test
