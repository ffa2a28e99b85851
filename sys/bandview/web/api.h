// The web view's answers, apart from HTTP: a path and its query in, a
// status, a type and a body out. The server hands every request here; the
// unit tests call it directly.
//   /                      the page
//   /metrics               the exposition of --prometheus
//   /api/v1/status         the device, the link's rate, the classes
//   /api/v1/classes        every record but the clients, as the JSON lines
//   /api/v1/classes/ID     one of them (ID a class id: 1:1a), with its history
//   /api/v1/clients        the clients, highest rate first: offset, limit
//                          (at most 500) and q (a part of the name)
//   /api/v1/clients/ID     one client with its history
//   /api/v1/lookup?ip=A    the clients whose entries take the address A
// Each record stands as its object of the JSON lines with "held" beside
// it; where the IFB device's upload is polled beside the download, a
// record that has an upload class there (a client with an upload limit,
// the default class) has an "upload" object too, with the record's object
// of the IFB device's JSON lines (those of --upload).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "snapshot.h"

// Parameters of the query, decoded (httplib's Params).
using web_params = std::multimap<std::string, std::string>;

struct web_reply {
  int status = 200;
  std::string_view content_type;
  std::string body;
  // A body that is part of the snapshot (the exposition), served without
  // a copy while `keep` holds it.
  std::shared_ptr<const web_snapshot> keep;
  std::string_view shared_body;
  std::string_view text() const { return keep ? shared_body : body; }
};

// Largest page of clients one request gets.
inline constexpr std::size_t max_clients_page = 500;

class web_api {
 public:
  // The answers never read the lists, only the snapshots (the lookup
  // comes with each).
  explicit web_api(std::string page);

  web_reply answer(std::string_view path, const web_params &params,
                   std::shared_ptr<const web_snapshot> snapshot) const;

 private:
  web_reply lookup(const web_params &params, const web_snapshot &s) const;
  std::string page_;
};
