#include "netlink.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "collect.h"

namespace {

// The kernel fills one dump datagram up to 32 KiB when the reader offers
// that much; a smaller buffer only multiplies the reads (and the kernel's
// re-walks of the class table).
constexpr std::size_t reply_buffer_size = std::size_t{32} * 1024;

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
    error = err->error < 0 ? -err->error : err->error;
  }
  errno = error;
  std::fprintf(stderr, "RTNETLINK answers: %s\n", std::strerror(error));
  return MNL_CB_ERROR;
}

int end_of_dump(const nlmsghdr *, void *) { return MNL_CB_STOP; }
int go_on(const nlmsghdr *, void *) { return MNL_CB_OK; }

}  // namespace

int feed_replies(const void *buf, std::size_t len, unsigned seq, unsigned portid) {
  static std::array<mnl_cb_t, NLMSG_MIN_TYPE> control = [] {
    std::array<mnl_cb_t, NLMSG_MIN_TYPE> cbs{};
    // Given a table, libmnl uses only it for the control messages.
    cbs[NLMSG_NOOP] = go_on;
    cbs[NLMSG_ERROR] = answer_error;
    cbs[NLMSG_DONE] = end_of_dump;
    cbs[NLMSG_OVERRUN] = go_on;
    return cbs;
  }();
  return mnl_cb_run2(buf, len, seq, portid, get_class, nullptr, control.data(), control.size());
}

int dump_classes(unsigned ifindex) {
  netlink_socket nl(mnl_socket_open(NETLINK_ROUTE));
  if (!nl || mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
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
  if (mnl_socket_sendto(nl.get(), n, n->nlmsg_len) < 0) {
    std::perror("Cannot send dump request");
    return -1;
  }

  const unsigned portid = mnl_socket_get_portid(nl.get());
  // Static: 32 KiB is too much to ask of the stack on every tick.
  static std::array<char, reply_buffer_size> reply;
  int ret = MNL_CB_OK;
  while (ret == MNL_CB_OK) {
    const ssize_t got = mnl_socket_recvfrom(nl.get(), reply.data(), reply.size());
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("netlink receive error");
      ret = MNL_CB_ERROR;
      break;
    }
    ret = feed_replies(reply.data(), static_cast<std::size_t>(got), seq, portid);
  }
  if (ret == MNL_CB_ERROR) {
    std::fputs("Dump terminated\n", stderr);
    return -1;
  }
  return 0;
}
