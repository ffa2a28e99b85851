// One connection's bytes as cpp-httplib reads and writes them, with the
// bounds the library lacks: a deadline for a whole request (from its first
// byte), a cap on the bytes of its head and on its header lines. A client
// that trickles a byte just within every read timeout, or sends header
// lines without end, is cut where it crosses one (as is one quiet for the
// read timeout within a request), and the library reads nothing more from
// it. The stream lives as long as the connection, so
// that bytes read ahead for one request stay for the next.
#pragma once

#include <httplib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>

struct request_bounds {
  std::chrono::milliseconds deadline{5000};
  std::size_t head_bytes = 16 * 1024;
  std::size_t header_lines = 100;
  std::chrono::milliseconds read_timeout{2000};
  std::chrono::milliseconds write_timeout{5000};
};

class request_stream : public httplib::Stream {
 public:
  using clock = std::chrono::steady_clock;
  enum class cut { none, too_slow, too_large };

  request_stream(int fd, const request_bounds &bounds) : fd_(fd), bounds_(bounds) {}

  // Waits until the next request's first byte is there, for `idle` at
  // most and while `listening` is a socket (the server still runs), then
  // starts its deadline and its counts.
  bool next_request(std::chrono::milliseconds idle, const std::atomic<int> &listening);
  // Why the request was cut, if it was: from then on reads fail and
  // writes are dropped, so the library's own answer to the broken head
  // goes nowhere and the caller sends its own.
  cut cut_short() const { return cut_; }
  // Writes past a cut, for the caller's answer to it.
  bool write_all(std::string_view bytes);
  // Ends the sending side and drops what the client still sends, until it
  // is quiet for a tenth of a second, for a second and 256 KiB at most: a
  // close with unread bytes would reset the connection, and the client
  // could lose the answer to the cut.
  void finish();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char *ptr, size_t size) override;
  ssize_t write(const char *ptr, size_t size) override;
  void get_remote_ip_and_port(std::string &ip, int &port) const override;
  void get_local_ip_and_port(std::string &ip, int &port) const override;
  int socket() const override { return fd_; }

 private:
  bool wait_readable() const;
  // Counts the head's bytes and lines as they are handed over; the number
  // of bytes of `n` that may go.
  std::size_t take(const char *p, std::size_t n);
  ssize_t send_now(const char *ptr, std::size_t size) const;

  int fd_;
  request_bounds bounds_;
  clock::time_point deadline_{};
  mutable cut cut_ = cut::none;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0, end_ = 0;
  bool in_head_ = true;
  std::size_t head_bytes_ = 0, header_lines_ = 0, line_bytes_ = 0;
  bool request_line_ = true;
};
