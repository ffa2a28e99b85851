// The rtnetlink exchange of the tree's dumps: one socket, owned, that
// sends a dump request and hands every reply message to a handler until
// the kernel ends the dump. feed_dump is the check of one received
// datagram, apart so that tests feed it bytes.
#pragma once

#include <libmnl/libmnl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The kernel fills one dump datagram up to 32 KiB when the reader offers
// that much; a smaller buffer only multiplies the reads (and the kernel's
// re-walks of its lists to find where the last datagram stopped).
inline constexpr std::size_t dump_datagram_size = std::size_t{32} * 1024;

// Receives one datagram from the kernel into `buf`; datagrams of any other
// sender are dropped (a process that guesses the port id can send to
// it), and one cut short by the buffer is an error (ENOSPC). -1 with errno
// on failure.
ssize_t receive_from_kernel(int fd, void *buf, std::size_t size);

// Reads one data message of a dump; false (with the reason in `error`)
// ends the dump.
using reply_handler = bool (*)(const nlmsghdr *n, void *data, std::string &error);

enum class feed_result { more, done, failed };

// Hands the data messages of one datagram that answer (seq, portid) to
// `handler`. An NLMSG_ERROR or an NLMSG_DONE with an error fails the dump
// with "RTNETLINK answers: ...", a message the kernel marks as from an
// interrupted dump with "the tree changed during the dump".
feed_result feed_dump(const void *buf, std::size_t len, unsigned int seq, unsigned int portid,
                      reply_handler handler, void *data, std::string &error, int *answer = nullptr);

class dump_socket {
 public:
  dump_socket();
  ~dump_socket();
  dump_socket(const dump_socket &) = delete;
  dump_socket &operator=(const dump_socket &) = delete;

  // Opens the socket, bound and connected to the kernel.
  bool open(std::string &error);

  // Sends `request` (a dump request; its sequence number is set here) and
  // feeds the replies to `handler` until the dump ends.
  bool dump(nlmsghdr *request, reply_handler handler, void *data, std::string &error);
  // Sends a request for one part (flagged for an acknowledgement here)
  // and feeds its reply to `handler`. False when the kernel refused it or
  // the exchange failed; answer() then tells "no such part" (ENOENT) from
  // the rest.
  bool ask(nlmsghdr *request, reply_handler handler, void *data, std::string &error);
  // The error number of the kernel's last refusal, 0 after a success.
  int answer() const { return answer_; }

  // While set, every datagram that dump() receives is appended to `out`,
  // after the tag and its length (two host-order 32-bit words): the tree
  // as read, for replay_datagrams().
  void record_to(std::vector<char> *out, std::uint32_t tag) {
    record_ = out;
    tag_ = tag;
  }

 private:
  struct closer {
    void operator()(mnl_socket *nl) const { mnl_socket_close(nl); }
  };
  std::unique_ptr<mnl_socket, closer> nl_;
  bool exchange(nlmsghdr *request, reply_handler handler, void *data, std::string &error);

  unsigned int seq_ = 0;
  std::vector<char> reply_;
  int answer_ = 0;
  std::vector<char> *record_ = nullptr;
  std::uint32_t tag_ = 0;
};
