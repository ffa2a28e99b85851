#include "listen_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>

namespace {

std::optional<int> port_of(std::string_view digits) {
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // from_chars stops at the first character that is no digit, so the end test is what refuses
  // "80x".
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::optional<listen_address> parse_listen_address(std::string_view text) {
  // The last colon, since an IPv6 host has its own: "[::1]:9100" splits into "[::1]" and "9100".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<int> port = port_of(text.substr(colon + 1));
  std::string_view host = text.substr(0, colon);
  if (!port) {
    return std::nullopt;
  }
  listen_address a;
  a.port = *port;
  if (host == "localhost") {
    a.host = "127.0.0.1";
    a.loopback = true;
    return a;
  }
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
  }
  a.host = std::string(host);
  if (bracketed) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, a.host.c_str(), &v6) != 1) {
      return std::nullopt;
    }
    a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    return a;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, a.host.c_str(), &v4) != 1) {
    return std::nullopt;
  }
  a.loopback = (ntohl(v4.s_addr) >> 24) == 127;
  return a;
}
