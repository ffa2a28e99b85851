// The HTTP side of --listen: cpp-httplib's server on threads of its own,
// answering from the published snapshot through web_api. Bounded: a few
// worker threads and a bounded queue of accepted connections (the accept
// waits while it is full, and the kernel's backlog takes the rest), short
// read and write timeouts for slow clients and a deadline for a whole
// request, the library's 8 KiB limits on the request line and each header,
// 16 KiB and 100 header lines for the head, no request body.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "api.h"
#include "listen_address.h"
#include "snapshot.h"

namespace httplib {
class Server;
}

struct server_limits {
  std::size_t workers = 16;
  // Accepted connections waiting for a worker.
  std::size_t pending = 64;
  int read_timeout_ms = 2000;
  int write_timeout_ms = 5000;
  int keep_alive_s = 5;
  std::size_t keep_alive_requests = 100;
  // Every path is a GET: a body is refused past this.
  std::size_t payload = 1024;
  // From a request's first byte to its last: a client that sends a byte
  // just within every read timeout is cut here (408).
  int request_deadline_ms = 5000;
  // The head (request line and headers): more is cut where it crosses
  // (431), before the library keeps any more of it.
  std::size_t head_bytes = 16 * 1024;
  std::size_t headers = 100;
};

class web_server {
 public:
  // `credentials`, when not empty, is the "user:password" every request
  // must present (basic authentication).
  web_server(const web_api &api, const snapshot_slot &slot, std::string credentials,
             server_limits limits = {});
  web_server(const web_server &) = delete;
  web_server &operator=(const web_server &) = delete;
  // Stops serving and joins the threads.
  ~web_server();

  // Binds and starts serving on a thread of its own. False, with `error`
  // set, when the address cannot be bound.
  bool start(const listen_address &a, std::string &error);
  // The port bound (of interest when 0 was asked for, in tests).
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
};

// The Authorization header that `credentials` ("user:password") makes.
std::string basic_authorization(std::string_view credentials);
