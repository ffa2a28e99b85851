// Where --listen serves: "ADDR:PORT" with an IPv4 address, "[ADDR]:PORT"
// with an IPv6 one, or "localhost:PORT".
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct listen_address {
  std::string host;  // as the socket takes it: no brackets
  int port = 0;
  // True for 127.0.0.0/8, ::1 and localhost: only this machine reaches it.
  bool loopback = false;
};

// Empty for text of no such form, or a port outside 1 to 65535.
std::optional<listen_address> parse_listen_address(std::string_view text);
