/*
 * Answers HTTP requests, read only, from the snapshot current at that moment. The web_server
 * constructor puts the limits and one pre-routing handler on a bounded_server; start binds, then
 * runs the accept loop on a thread. Accepted connections pass as jobs through bounded_pool to a
 * worker, which runs process_and_close_socket for all of a connection's requests. The handler
 * checks the method, then the credentials, and then has web_api make the reply. The api and the
 * slot are held by reference, so both must outlive the server.
 */
#include "server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "request_stream.h"

namespace {

// The library's connection loop again (the idle wait, at most so many
// requests a connection), over a stream that bounds each request; a
// request it cuts is answered here, since the library's answer to the
// broken head is dropped.
class bounded_server : public httplib::Server {
 public:
  // The braces fill request_bounds by position, so the order here must follow its fields; two
  // timeouts swapped would still compile.
  explicit bounded_server(const server_limits &l)
      : bounds_{std::chrono::milliseconds(l.request_deadline_ms), l.head_bytes, l.headers,
                std::chrono::milliseconds(l.read_timeout_ms),
                std::chrono::milliseconds(l.write_timeout_ms)} {}

 private:
  // Owns the socket from here on: the loop only breaks, so that it ends in the close below.
  bool process_and_close_socket(socket_t sock) override {
    request_stream stream(sock, bounds_);
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && stream.next_request(std::chrono::seconds(keep_alive_timeout_sec_), svr_sock_);
         --left) {
      bool closed = false;
      // The second argument tells the library to close after this request: with a maximum of 100,
      // it is true for the hundredth.
      ok = process_request(stream, left == 1, closed, nullptr);
      if (stream.cut_short() != request_stream::cut::none) {
        stream.write_all(refusal(stream.cut_short()));
        stream.finish();
        // After a cut the stream's reads fail for good, so the connection cannot carry another
        // request.
        ok = false;
      }
      if (!ok || closed) {
        break;
      }
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
  }

  static std::string_view refusal(request_stream::cut c) {
    return c == request_stream::cut::too_slow
               ? "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Content-Length: 16\r\nConnection: close\r\n\r\nrequest too slow\n"
               : "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                 "charset=utf-8\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                 "request too large\n";
  }

  request_bounds bounds_;
};

// httplib's own pool queues every accepted connection without bound; this
// one holds at most `pending`, and the accepting thread waits for room.
class bounded_pool : public httplib::TaskQueue {
 public:
  // The threads start in the body, when all members are initialized, since work reads them at
  // once. shutdown must run before the pool is destroyed, because destroying a thread not yet
  // joined ends the program.
  bounded_pool(std::size_t workers, std::size_t pending) : pending_(pending) {
    for (std::size_t i = 0; i < workers; ++i) {
      threads_.emplace_back([this] { work(); });
    }
  }
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    // Jobs already taken by a worker do not count: with 16 workers busy and 64 jobs waiting, the
    // next call blocks until a worker takes one.
    room_.wait(lock, [&] { return jobs_.size() < pending_; });
    jobs_.push_back(std::move(fn));
    ready_.notify_one();
  }
  void shutdown() override {
    {
      // Set under the mutex, so that a worker between its test of the flag and its sleep cannot
      // miss the wakeup.
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : threads_) {
      t.join();
    }
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        // Empty here means stopping. Jobs still queued at shutdown are run first, so their sockets
        // get closed too.
        if (jobs_.empty()) {
          return;
        }
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Room is there as soon as the job leaves the queue, not when it ends. The job runs without
      // the lock, so workers do not hold each other up.
      room_.notify_one();
      fn();
    }
  }
  std::size_t pending_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

constexpr std::size_t provider_chunk = 1 << 16;

void set_reply(httplib::Response &res, web_reply r) {
  res.status = r.status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  // The page brings its script and style inline and fetches from here
  // alone.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "frame-ancestors 'none'");
  const std::string type(r.content_type);
  if (!r.keep) {
    res.set_content(std::move(r.body), type);
    return;
  }
  // The exposition runs to tens of megabytes at 60,000 classes: written
  // from the snapshot itself, which the provider holds until it is sent.
  const std::shared_ptr<const web_snapshot> keep = std::move(r.keep);
  // A view does not keep its text alive, so the provider captures `keep` with it; otherwise a
  // later publish could free the snapshot in the middle of a reply.
  const std::string_view body = r.shared_body;
  res.set_content_provider(
      body.size(), type,
      [keep, body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        // The library calls again with a larger offset until the whole size is written: 150,000
        // bytes go as 65,536, 65,536 and 18,928.
        const std::size_t n = std::min(length, provider_chunk);
        return sink.write(body.data() + offset, n);
      });
}

}  // namespace

std::string basic_authorization(std::string_view credentials) {
  constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, credentials.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The cast keeps a byte above 127 from being sign-extended over the bytes before it. Missing
      // bytes of the last group count as zero.
      v = v << 8 | (k < n ? static_cast<unsigned char>(credentials[i + k]) : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes gives n + 1 digits and then padding: "a:b" makes "YTpi", and "a:" makes
      // "YTo=".
      out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

web_server::web_server(const web_api &api, const snapshot_slot &slot, std::string credentials,
                       server_limits limits)
    : http_(std::make_unique<bounded_server>(limits)) {
  httplib::Server &s = *http_;
  // The library calls this when it starts to listen, and it owns and deletes the pool.
  s.new_task_queue = [limits] { return new bounded_pool(limits.workers, limits.pending); };
  // The library takes seconds and microseconds: 2500 ms becomes 2 and 500000.
  s.set_read_timeout(limits.read_timeout_ms / 1000, limits.read_timeout_ms % 1000 * 1000);
  s.set_write_timeout(limits.write_timeout_ms / 1000, limits.write_timeout_ms % 1000 * 1000);
  s.set_keep_alive_timeout(limits.keep_alive_s);
  s.set_keep_alive_max_count(limits.keep_alive_requests);
  s.set_payload_max_length(limits.payload);
  const std::string expected = credentials.empty() ? "" : basic_authorization(credentials);
  // Every request is answered here, before the library's routing: the
  // paths are web_api's, and nothing on this side changes the shaping.
  s.set_pre_routing_handler(
      [&api, &slot, expected](const httplib::Request &req, httplib::Response &res) {
        // Tested before the credentials, so a POST gets 405 with or without them.
        if (req.method != "GET" && req.method != "HEAD") {
          res.status = 405;
          res.set_header("Allow", "GET, HEAD");
          res.set_content("read only\n", "text/plain; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (!expected.empty() && req.get_header_value("Authorization") != expected) {
          res.status = 401;
          res.set_header("WWW-Authenticate", "Basic realm=\"bandview\", charset=\"UTF-8\"");
          res.set_content("authentication required\n", "text/plain; charset=utf-8");
          return httplib::Server::HandlerResponse::Handled;
        }
        // One pointer is taken for the whole answer, so a publish meanwhile cannot mix two ticks.
        // It is null before the first drawing tick.
        set_reply(res, api.answer(req.path, req.params, slot.current()));
        return httplib::Server::HandlerResponse::Handled;
      });
}

// The thread runs on http_, so it must be joined before that is freed. It is joinable only after a
// start that succeeded.
web_server::~web_server() {
  if (thread_.joinable()) {
    http_->stop();
    thread_.join();
  }
}

// Call it once: assigning over a running thread would end the program. Binding is done on the
// caller's thread, so that a failure can be returned.
bool web_server::start(const listen_address &a, std::string &error) {
  if (a.port == 0) {
    port_ = http_->bind_to_any_port(a.host);
  } else if (http_->bind_to_port(a.host, a.port)) {
    port_ = a.port;
  }
  // Covers both ways to fail: bind_to_any_port returns -1, and a failed bind_to_port leaves port_
  // at 0.
  if (port_ <= 0) {
    error = "cannot listen on " + a.host + " port " + std::to_string(a.port);
    return false;
  }
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  return true;
}
