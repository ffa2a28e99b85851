// Reply messages built byte by byte, as the kernel lays them out, for the
// tests of the class dump's parsing and crediting.
#pragma once

#include <linux/gen_stats.h>
#include <linux/netlink.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace test_messages {

// One attribute, padded to 4 bytes, for nesting.
inline std::vector<std::uint8_t> attribute(std::uint16_t type, const void *payload,
                                           std::size_t len) {
  std::vector<std::uint8_t> a(4);
  const auto n = static_cast<std::uint16_t>(4 + len);
  std::memcpy(a.data(), &n, 2);
  std::memcpy(a.data() + 2, &type, 2);
  const auto *p = static_cast<const std::uint8_t *>(payload);
  a.insert(a.end(), p, p + len);
  a.resize((a.size() + 3) / 4 * 4);
  return a;
}

template <typename T>
std::vector<std::uint8_t> attribute(std::uint16_t type, const T &v, std::size_t len = sizeof(T)) {
  return attribute(type, static_cast<const void *>(&v), len);
}

inline constexpr unsigned test_seq = 7;
inline constexpr unsigned test_port = 4242;

// One reply message written out field by field, as the kernel lays it out.
class message {
 public:
  explicit message(std::uint16_t type, std::uint32_t seq = test_seq,
                   std::uint32_t port = test_port) {
    // Room for a header and a few attributes; it also spares GCC 12 a
    // false overflow warning on the first insert into an empty vector.
    bytes_.reserve(64);
    put<std::uint32_t>(0);  // nlmsg_len, filled in by bytes()
    put<std::uint16_t>(type);
    put<std::uint16_t>(NLM_F_MULTI);
    put<std::uint32_t>(seq);
    put<std::uint32_t>(port);
  }
  // Raw payload bytes, as an NLMSG_ERROR or NLMSG_DONE carries them.
  template <typename T>
  message &payload(const T &v) {
    put(v);
    return *this;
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
  // A nested attribute holding the given attributes.
  message &nest(std::uint16_t type, std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> inner;
    for (const auto &p : parts) {
      inner.insert(inner.end(), p.begin(), p.end());
    }
    return attr(type, inner.data(), inner.size());
  }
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

// An NLMSG_ERROR reply carrying `error` (negative, as the kernel sends it).
inline std::vector<std::uint8_t> error_reply(int error, std::uint32_t seq = test_seq,
                                             std::uint32_t port = test_port) {
  return message(NLMSG_ERROR, seq, port).payload(nlmsgerr{error, {}}).bytes();
}

// What tc -s shows of an HTB class, part by part, as the kernel sends it.
// The figures differ from each other, so that one read from the wrong
// place shows.
struct kernel_stats {
  gnet_stats_basic basic{0x1'0000'0002ULL, 77};
  std::uint64_t pkt64 = 0x2'0000'0003ULL;
  gnet_stats_queue queue{3, 4500, 11, 2, 42};
  std::optional<gnet_stats_rate_est> est = gnet_stats_rate_est{125000, 100};
  tc_htb_xstats htb{379, 221, 1, -7000, 1743};
  // The old statistics block beside the nested one, with the basic
  // counters, as the kernel sends it too.
  bool old_block = false;
  // What the monitor skips but a kernel sends: HTB's options, and its
  // extra statistics again inside the nest.
  bool skipped_parts = false;
};

// A class message of HTB in the kernel's order: kind, options, the nested
// statistics, the old block, the extra statistics.
inline message htb_class(std::uint32_t handle, std::uint32_t parent, const kernel_stats &k = {}) {
  message m(RTM_NEWTCLASS);
  m.tcmsg(handle, parent).kind();
  if (k.skipped_parts) {
    const char options[44] = {};
    m.attr(TCA_OPTIONS, options, sizeof options);
  }
  std::vector<std::uint8_t> stats2 = attribute(TCA_STATS_BASIC, k.basic);
  for (const auto &part :
       {attribute(TCA_STATS_PKT64, k.pkt64), attribute(TCA_STATS_QUEUE, k.queue),
        k.est ? attribute(TCA_STATS_RATE_EST, *k.est) : std::vector<std::uint8_t>{},
        k.skipped_parts ? attribute(TCA_STATS_APP, k.htb) : std::vector<std::uint8_t>{}}) {
    stats2.insert(stats2.end(), part.begin(), part.end());
  }
  m.attr(TCA_STATS2, stats2.data(), stats2.size());
  if (k.old_block) {
    m.stats(k.basic.bytes, k.basic.packets);
  }
  m.attr(TCA_XSTATS, &k.htb, sizeof k.htb);
  return m;
}

inline std::vector<std::uint8_t> class_reply(std::uint32_t handle, std::uint64_t bytes,
                                             std::uint32_t packets,
                                             std::uint32_t parent = 0x10001) {
  return message(RTM_NEWTCLASS).tcmsg(handle, parent).kind().stats(bytes, packets).bytes();
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto &p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

}  // namespace test_messages
