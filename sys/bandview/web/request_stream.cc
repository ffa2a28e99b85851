/*
 * Waits on, reads and writes one connection's socket within the bounds of each request.
 * next_request must come before a request's reads, since it sets the deadline and zeroes the
 * counts that wait_readable and take check. read refills buffer_ from the socket when it is empty,
 * and take decides how much of it goes out. The first bound crossed sets cut_, which nothing here
 * resets, so later reads and writes fail at once; write_all and finish do not look at it, so that
 * an answer can still be sent.
 */
#include "request_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using std::chrono::milliseconds;

// poll takes a negative timeout as no limit, so a time already past becomes 0, which looks once
// and returns.
int poll_ms(milliseconds m) { return static_cast<int>(std::max<milliseconds::rep>(0, m.count())); }

bool wait_for(int fd, short events, milliseconds m) {
  pollfd p{fd, events, 0};
  int r;
  while ((r = poll(&p, 1, poll_ms(m))) < 0 && errno == EINTR) {
  }
  // An error or a hangup counts as ready too; the recv or send that follows reports it.
  return r > 0;
}

void name_of(const sockaddr_storage &a, std::string &ip, int &port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(a);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

bool request_stream::next_request(milliseconds idle, const std::atomic<int> &listening) {
  // In slices, so that a server that stops does not wait out the idle
  // time of each kept connection.
  constexpr milliseconds slice{100};
  const clock::time_point until = clock::now() + idle;
  // Bytes read ahead with the last request are the start of the next one, so there is nothing to
  // wait for.
  while (begin_ == end_) {
    if (listening == -1 || clock::now() >= until) {
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    // The cast drops fractions: with 0.4 ms left it would give 0 and the loop would spin until the
    // time is up. The added millisecond makes it 1.
    const int r =
        poll(&p, 1,
             poll_ms(std::min<milliseconds>(slice, std::chrono::duration_cast<milliseconds>(
                                                       until - clock::now() + milliseconds(1)))));
    if (r < 0 && errno != EINTR) {
      return false;
    }
    if (r > 0) {
      break;
    }
  }
  deadline_ = clock::now() + bounds_.deadline;
  in_head_ = request_line_ = true;
  head_bytes_ = header_lines_ = line_bytes_ = 0;
  return listening != -1;
}

bool request_stream::wait_readable() const {
  if (cut_ != cut::none) {
    return false;
  }
  if (begin_ < end_) {
    return true;
  }
  // Rounded up, so that 0.3 ms left still waits 1 ms and is not cut early.
  const auto left = std::chrono::ceil<milliseconds>(deadline_ - clock::now());
  if (left <= milliseconds(0)) {
    cut_ = cut::too_slow;
    return false;
  }
  if (wait_for(fd_, POLLIN, std::min(left, bounds_.read_timeout))) {
    return true;
  }
  // A client quiet for the read timeout within a request is as slow as one
  // that misses the deadline.
  cut_ = cut::too_slow;
  return false;
}

bool request_stream::is_readable() const { return wait_readable(); }

std::size_t request_stream::take(const char *p, std::size_t n) {
  if (!in_head_) {
    return n;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // With a bound of 16384 the 16,384th byte still goes; the next one sets the cut, and just the
    // bytes before it are handed over.
    if (++head_bytes_ > bounds_.head_bytes) {
      cut_ = cut::too_large;
      return i;
    }
    // Left out of the line's length, so that "\r\n" alone counts as empty, though it does count
    // towards the head's bytes.
    if (p[i] == '\r') {
      continue;
    }
    if (p[i] != '\n') {
      ++line_bytes_;
      continue;
    }
    // The line ends: the request line, a header, or the empty line that
    // ends the head. The line goes to the library either way; a header
    // past the count cuts what follows.
    const bool empty = line_bytes_ == 0 && !request_line_;
    line_bytes_ = 0;
    if (empty) {
      in_head_ = false;
      return n;
    }
    // The exchange is true once, for the request line, which is thus not counted. With a bound of
    // 100, the 101st header sets the cut.
    if (!std::exchange(request_line_, false) && ++header_lines_ > bounds_.header_lines) {
      cut_ = cut::too_large;
      return i + 1;
    }
  }
  return n;
}

ssize_t request_stream::read(char *ptr, size_t size) {
  if (cut_ != cut::none) {
    return -1;
  }
  if (begin_ == end_) {
    if (!wait_readable()) {
      return -1;
    }
    ssize_t n;
    while ((n = recv(fd_, buffer_.data(), buffer_.size(), 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
      return n;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  const std::size_t n = take(buffer_.data() + begin_, std::min(size, end_ - begin_));
  // Returning 0 would look like the end of the connection. Where a cut comes after some bytes,
  // those are still delivered and the next read fails.
  if (n == 0) {
    return -1;
  }
  std::memcpy(ptr, buffer_.data() + begin_, n);
  begin_ += n;
  return static_cast<ssize_t>(n);
}

bool request_stream::is_writable() const {
  if (cut_ != cut::none || !wait_for(fd_, POLLOUT, bounds_.write_timeout)) {
    return false;
  }
  // Still there: a peer that closed shows as readable with nothing to read.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) {
    return true;
  }
  char c;
  // MSG_PEEK leaves the byte in the socket for read.
  return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

ssize_t request_stream::send_now(const char *ptr, std::size_t size) const {
  if (!wait_for(fd_, POLLOUT, bounds_.write_timeout)) {
    return -1;
  }
  ssize_t n;
  // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE could end the
  // process. Fewer bytes than asked may go, hence the loop in write_all.
  while ((n = send(fd_, ptr, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n;
}

ssize_t request_stream::write(const char *ptr, size_t size) {
  return cut_ != cut::none ? -1 : send_now(ptr, size);
}

bool request_stream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send_now(bytes.data(), bytes.size());
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Overwrites buffer_, and with it bytes read ahead, so the stream can serve no request after this.
void request_stream::finish() {
  shutdown(fd_, SHUT_WR);
  const clock::time_point until = clock::now() + std::chrono::seconds(1);
  std::size_t dropped = 0;
  for (clock::time_point now; (now = clock::now()) < until && dropped < (256 << 10);) {
    if (!wait_for(fd_, POLLIN,
                  std::min<milliseconds>(milliseconds(100),
                                         std::chrono::duration_cast<milliseconds>(until - now)))) {
      return;
    }
    const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      return;
    }
    dropped += static_cast<std::size_t>(std::max<ssize_t>(n, 0));
  }
}

void request_stream::get_remote_ip_and_port(std::string &ip, int &port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getpeername(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
    name_of(a, ip, port);
  }
}

void request_stream::get_local_ip_and_port(std::string &ip, int &port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
    name_of(a, ip, port);
  }
}
