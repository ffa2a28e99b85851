#include "dump_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

std::string answer_text(int error) {
  return std::string("RTNETLINK answers: ") + std::strerror(error);
}

// The positive errno of an error value the kernel sends negated. Widened
// first: the negation of INT_MIN does not fit an int.
int errno_of(int value) {
  const long long e = value;
  return static_cast<int>(std::min<long long>(e < 0 ? -e : e, INT_MAX));
}

struct relay {
  reply_handler handler;
  void *data;
  std::string *error;
  int *answer;
};

int on_data(const nlmsghdr *n, void *data) {
  auto *r = static_cast<relay *>(data);
  return r->handler(n, r->data, *r->error) ? MNL_CB_OK : MNL_CB_ERROR;
}

int on_error(const nlmsghdr *n, void *data) {
  auto *r = static_cast<relay *>(data);
  if (mnl_nlmsg_get_payload_len(n) < sizeof(nlmsgerr)) {
    *r->error = "short netlink error message";
    return MNL_CB_ERROR;
  }
  const auto *err = static_cast<const nlmsgerr *>(mnl_nlmsg_get_payload(n));
  if (err->error == 0) {
    return MNL_CB_STOP;  // an acknowledgement
  }
  *r->error = answer_text(errno_of(err->error));
  if (r->answer) *r->answer = errno_of(err->error);
  return MNL_CB_ERROR;
}

// A dump the kernel could not finish ends with NLMSG_DONE carrying the
// error.
int on_done(const nlmsghdr *n, void *data) {
  auto *r = static_cast<relay *>(data);
  if (mnl_nlmsg_get_payload_len(n) >= sizeof(int)) {
    int value;
    std::memcpy(&value, mnl_nlmsg_get_payload(n), sizeof value);
    if (value < 0) {
      *r->error = answer_text(errno_of(value));
      return MNL_CB_ERROR;
    }
  }
  return MNL_CB_STOP;
}

int go_on(const nlmsghdr *, void *) { return MNL_CB_OK; }

// Not const: mnl_cb_run2 takes the table as a plain pointer. Given a
// table, libmnl uses only it for the control messages.
std::array<mnl_cb_t, NLMSG_MIN_TYPE> control = [] {
  std::array<mnl_cb_t, NLMSG_MIN_TYPE> cbs{};
  cbs[NLMSG_NOOP] = go_on;
  cbs[NLMSG_ERROR] = on_error;
  cbs[NLMSG_DONE] = on_done;
  cbs[NLMSG_OVERRUN] = go_on;
  return cbs;
}();

}  // namespace

ssize_t receive_from_kernel(int fd, void *buf, std::size_t size) {
  for (;;) {
    sockaddr_nl from{};
    iovec iov{buf, size};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t got = recvmsg(fd, &msg, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (msg.msg_namelen != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) {
      continue;
    }
    if (msg.msg_flags & MSG_TRUNC) {
      errno = ENOSPC;
      return -1;
    }
    return got;
  }
}

feed_result feed_dump(const void *buf, std::size_t len, unsigned int seq, unsigned int portid,
                      reply_handler handler, void *data, std::string &error, int *answer) {
  relay r{handler, data, &error, answer};
  // Each message is measured against the bytes received before libmnl
  // sees it: libmnl compares nlmsg_len as a signed int, so a length of
  // 2^31 or more passes its test. libmnl also lets sequence number 0 and
  // port id 0 through; a reply to this request carries both exactly.
  const auto *start = static_cast<const unsigned char *>(buf);
  for (std::size_t at = 0; len - at >= sizeof(nlmsghdr);) {
    nlmsghdr h;
    std::memcpy(&h, start + at, sizeof h);
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len - at) {
      error = "malformed netlink message: " + std::to_string(h.nlmsg_len) + " bytes in " +
              std::to_string(len - at);
      return feed_result::failed;
    }
    if (h.nlmsg_seq == seq && h.nlmsg_pid == portid) {
      // The kernel marks a dump whose lists changed while it was read.
      if (h.nlmsg_flags & NLM_F_DUMP_INTR) {
        error = "the tree changed during the dump";
        return feed_result::failed;
      }
      const int ret = mnl_cb_run2(start + at, h.nlmsg_len, seq, portid, on_data, &r, control.data(),
                                  control.size());
      if (ret == MNL_CB_STOP) {
        return feed_result::done;
      }
      if (ret < MNL_CB_STOP) {
        if (error.empty()) {
          error = answer_text(errno);
        }
        return feed_result::failed;
      }
    }
    at += std::min<std::size_t>(MNL_ALIGN(h.nlmsg_len), len - at);
  }
  return feed_result::more;
}

dump_socket::dump_socket() = default;
dump_socket::~dump_socket() = default;

bool dump_socket::open(std::string &error) {
  nl_.reset(mnl_socket_open(NETLINK_ROUTE));
  if (!nl_ || mnl_socket_bind(nl_.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
    error = std::string("cannot open rtnetlink: ") + std::strerror(errno);
    nl_.reset();
    return false;
  }
  // Connected to the kernel, the socket is one the kernel refuses to
  // deliver other processes' datagrams to.
  const sockaddr_nl kernel{AF_NETLINK, 0, 0, 0};
  if (connect(mnl_socket_get_fd(nl_.get()), reinterpret_cast<const sockaddr *>(&kernel),
              sizeof kernel) < 0) {
    error = std::string("cannot open rtnetlink: ") + std::strerror(errno);
    nl_.reset();
    return false;
  }
  seq_ = static_cast<unsigned int>(std::time(nullptr));
  reply_.resize(dump_datagram_size);
  return true;
}

bool dump_socket::dump(nlmsghdr *request, reply_handler handler, void *data, std::string &error) {
  return exchange(request, handler, data, error);
}

bool dump_socket::ask(nlmsghdr *request, reply_handler handler, void *data, std::string &error) {
  // The kernel answers a qdisc or a class asked for only when the
  // request asks for the echo, which it also tells the tc group as it
  // tells a change: fine for the few parts a check asks for, not for a
  // whole tree (the dumps tell no one).
  request->nlmsg_flags |= NLM_F_ACK | NLM_F_ECHO;
  std::vector<char> *recording = record_;
  record_ = nullptr;
  const bool ok = exchange(request, handler, data, error);
  record_ = recording;
  return ok;
}

bool dump_socket::exchange(nlmsghdr *request, reply_handler handler, void *data,
                           std::string &error) {
  answer_ = 0;
  if (!nl_) {
    error = "rtnetlink is not open";
    return false;
  }
  const unsigned int seq = ++seq_;
  request->nlmsg_seq = seq;
  if (mnl_socket_sendto(nl_.get(), request, request->nlmsg_len) < 0) {
    error = std::string("cannot send a request: ") + std::strerror(errno);
    return false;
  }
  const int fd = mnl_socket_get_fd(nl_.get());
  const unsigned int portid = mnl_socket_get_portid(nl_.get());
  for (;;) {
    const ssize_t got = receive_from_kernel(fd, reply_.data(), reply_.size());
    if (got < 0) {
      error = std::string("netlink receive error: ") + std::strerror(errno);
      return false;
    }
    if (record_) {
      const std::uint32_t head[2] = {tag_, static_cast<std::uint32_t>(got)};
      const char *bytes = reinterpret_cast<const char *>(head);
      record_->insert(record_->end(), bytes, bytes + sizeof head);
      record_->insert(record_->end(), reply_.data(), reply_.data() + got);
    }
    switch (feed_dump(reply_.data(), static_cast<std::size_t>(got), seq, portid, handler, data,
                      error, &answer_)) {
      case feed_result::more:
        break;
      case feed_result::done:
        return true;
      case feed_result::failed:
        return false;
    }
  }
}
