// bandview --listen: the web view as one value, made after the lists are
// read and indexed and kept for the monitor's life. The loop's thread
// hands it each tick (listener()): it polls the IFB device beside the
// interface where the file limits uploads, and makes a snapshot on each
// drawing tick; the server answers on its own threads from the snapshot
// that tick published.
#pragma once

#include <memory>
#include <string>

#include "api.h"
#include "options.h"
#include "server.h"
#include "snapshot.h"
#include "upload.h"

class web_view {
 public:
  // Serving on o.listen; nullptr, with `error` set, when the address is
  // not of a form --listen takes, the --listen-auth file cannot be read,
  // or the address cannot be bound.
  static std::unique_ptr<web_view> start(const monitor_options &o, std::string &error);

  tick_listener &listener() { return builder_; }
  int port() const { return server_.port(); }

 private:
  web_view(const monitor_options &o, std::string credentials);
  // In this order, so that the server stops before what it reads goes.
  snapshot_slot slot_;
  upload_poll upload_;
  snapshot_builder builder_{slot_, &upload_};
  web_api api_;
  web_server server_;
};

// The credentials of a --listen-auth file: its first line.
bool read_credentials(const std::string &path, std::string &credentials, std::string &error);
