// The fixed header of every tc message, read once for all three parsers.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <optional>

// The tcmsg of `n`, when the message holds one.
inline std::optional<tcmsg> tc_header(const nlmsghdr *n) {
  if (mnl_nlmsg_get_payload_len(n) < sizeof(tcmsg)) {
    return std::nullopt;
  }
  tcmsg t;
  std::memcpy(&t, mnl_nlmsg_get_payload(n), sizeof t);
  return t;
}
