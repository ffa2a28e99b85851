#include "netlink.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "dump_socket.h"

namespace {

struct socket_closer {
  void operator()(mnl_socket *nl) const { mnl_socket_close(nl); }
};
using netlink_socket = std::unique_ptr<mnl_socket, socket_closer>;

int answer_error(const nlmsghdr *n, void *) {
  int error = EBADMSG;
  if (n->nlmsg_len >= mnl_nlmsg_size(sizeof(nlmsgerr))) {
    const auto *err = static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(n));
    if (err->error == 0) {
      return MNL_CB_STOP;  // an acknowledgement
    }
    // Widened first: the negation of INT_MIN does not fit an int.
    const long long e = err->error;
    error = static_cast<int>(std::min<long long>(e < 0 ? -e : e, INT_MAX));
  }
  errno = error;
  std::fprintf(stderr, "RTNETLINK answers: %s\n", std::strerror(error));
  return MNL_CB_ERROR;
}

int end_of_dump(const nlmsghdr *, void *) { return MNL_CB_STOP; }
int go_on(const nlmsghdr *, void *) { return MNL_CB_OK; }

// Not const: mnl_cb_run2 takes the table as a plain pointer.
std::array<mnl_cb_t, NLMSG_MIN_TYPE> control = [] {
  std::array<mnl_cb_t, NLMSG_MIN_TYPE> cbs{};
  // Given a table, libmnl uses only it for the control messages.
  cbs[NLMSG_NOOP] = go_on;
  cbs[NLMSG_ERROR] = answer_error;
  cbs[NLMSG_DONE] = end_of_dump;
  cbs[NLMSG_OVERRUN] = go_on;
  return cbs;
}();

}  // namespace

int feed_replies(const void *buf, std::size_t len, unsigned seq, unsigned portid,
                 mnl_cb_t on_message, void *data) {
  // Each message is measured against the bytes received before libmnl
  // sees it: libmnl compares nlmsg_len as a signed int, so a length of 2^31
  // or more passes its test and its walk runs off the buffer. libmnl also
  // lets sequence number 0 and port id 0 through; a reply to this request
  // carries both exactly. So libmnl is given one checked message at a time.
  const auto *start = static_cast<const unsigned char *>(buf);
  for (std::size_t at = 0; len - at >= sizeof(nlmsghdr);) {
    nlmsghdr h;
    std::memcpy(&h, start + at, sizeof h);
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len - at) {
      std::fprintf(stderr, "Malformed netlink message: %u bytes in %zu\n", h.nlmsg_len, len - at);
      return MNL_CB_ERROR;
    }
    if (h.nlmsg_seq == seq && h.nlmsg_pid == portid) {
      const int ret = mnl_cb_run2(start + at, h.nlmsg_len, seq, portid, on_message, data,
                                  control.data(), control.size());
      if (ret <= MNL_CB_STOP) {
        return ret;
      }
    }
    at += std::min<std::size_t>(MNL_ALIGN(h.nlmsg_len), len - at);
  }
  return MNL_CB_OK;
}

int dump_classes(unsigned ifindex, std::uint32_t qdisc, mnl_cb_t on_message, void *data,
                 void (*sent)()) {
  netlink_socket nl(mnl_socket_open(NETLINK_ROUTE));
  if (!nl || mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
    std::perror("Cannot open netlink socket");
    std::fputs("Cannot open rtnetlink\n", stderr);
    return -1;
  }
  // Connected to the kernel, the socket is one that the kernel refuses to
  // deliver other processes' datagrams to: a flood cannot fill it.
  const sockaddr_nl kernel{AF_NETLINK, 0, 0, 0};
  const int fd = mnl_socket_get_fd(nl.get());
  if (connect(fd, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0) {
    std::perror("Cannot open netlink socket");
    std::fputs("Cannot open rtnetlink\n", stderr);
    return -1;
  }

  // A header and a tcmsg.
  alignas(nlmsghdr) std::array<char, 64> request{};
  nlmsghdr *n = mnl_nlmsg_put_header(request.data());
  n->nlmsg_type = RTM_GETTCLASS;
  n->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  const unsigned seq = static_cast<unsigned>(std::time(nullptr));
  n->nlmsg_seq = seq;
  auto *t = static_cast<tcmsg *>(mnl_nlmsg_put_extra_header(n, sizeof(tcmsg)));
  t->tcm_family = AF_UNSPEC;
  t->tcm_ifindex = static_cast<int>(ifindex);
  t->tcm_parent = qdisc;
  if (mnl_socket_sendto(nl.get(), n, n->nlmsg_len) < 0) {
    std::perror("Cannot send dump request");
    return -1;
  }
  if (sent) {
    sent();
  }

  const unsigned portid = mnl_socket_get_portid(nl.get());
  // Static: 32 KiB is too much to ask of the stack on every tick.
  alignas(nlmsghdr) static std::array<char, dump_datagram_size> reply;
  int ret = MNL_CB_OK;
  while (ret == MNL_CB_OK) {
    const ssize_t got = receive_from_kernel(fd, reply.data(), reply.size());
    if (got < 0) {
      std::perror("netlink receive error");
      ret = MNL_CB_ERROR;
      break;
    }
    ret = feed_replies(reply.data(), static_cast<std::size_t>(got), seq, portid, on_message, data);
  }
  if (ret == MNL_CB_ERROR) {
    std::fputs("Dump terminated\n", stderr);
    return -1;
  }
  return 0;
}
