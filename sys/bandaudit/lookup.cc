/*
 * Decides which configuration entries hold an address and prints a report for each. The bulk path
 * asks a lookup_index for the matching positions and turns each into its owner's report; find_ip
 * judges a single entry text directly. Both choose between IPv4 and IPv6 by the address text
 * first, and IPv4 addresses are compared in host byte order.
 */
#include "lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "entry.h"
#include "ip6_entry.h"

// The temporary index lives until the call returns, so one address costs a full build.
int ip_check_cfg(const char *ip) { return ip_check_cfg(lookup_index(), ip); }

int ip_check_cfg(const lookup_index &index, const char *ip) {
  std::vector<std::uint32_t> found;
  std::array<std::uint8_t, 16> ip6;
  // A colon alone is not enough: text that has one but does not parse as IPv6 goes on to
  // inet_addr.
  if (std::strchr(ip, ':') && parse_ip6_address(ip, ip6)) {
    index.matches(ip6, found);
  } else {
    index.matches(ntohl(inet_addr(ip)), found);
  }
  // A client turns up once for each matching entry, so its report can repeat.
  for (std::uint32_t position : found) {
    const lookup_index::owner &o = index.owner_of(position);
    entry_info(*o.q, *o.c, ip);
  }
  return 0;
}

int find_ip(const char *net, const char *ip) {
  std::array<std::uint8_t, 16> ip6;
  const bool ipv6 = std::strchr(ip, ':') && parse_ip6_address(ip, ip6);
  // Either side being IPv6 leads here, and a mixed pair ends at 0 before any parsing.
  if (ip6_entry(net) || ipv6) {
    if (!ip6_entry(net) || !ipv6) {
      return 0;
    }
    const ip6_parse p = parse_ip6_entry(net);
    std::string_view rest = p.rest;
    bool ported = false, port_ok = false;
    // take_port shortens `rest` until it returns an empty port. One valid port is enough to keep
    // the entry.
    for (std::string_view port = take_port(rest); !port.empty(); port = take_port(rest)) {
      ported = true;
      port_ok = port_ok || port_value(port).has_value();
    }
    if (p.fault != ip6_fault::none || (ported && !port_ok)) {
      return 0;
    }
    return (ported && p.any) || p.prefix.contains(ip6);
  }
  const entry_view e = split_entry(net);
  if (e.has_ports()) {
    bool port_ok = false;
    for (std::string_view p : e.ports()) {
      port_ok = port_ok || port_value(p).has_value();
    }
    // No line of the entry is taken by tc.
    if (!port_ok) {
      return 0;
    }
    if (wildcard_address(e.address)) {
      return 1;
    }
  }
  const std::optional<address_block> b = block_of(e);
  return b && b->contains(ntohl(inet_addr(ip)));
}

int nnet_addr(std::uint32_t &n, std::uint32_t &fh, std::uint32_t &lh, const char *h, int m) {
  // tc refuses a prefix above 32, so no filter matches such an entry.
  if (m < 0 || m > 32) {
    return 0;
  }
  in_addr a{};
  if (!inet_aton(h, &a)) {
    return 0;
  }
  // A 32-bit shift by 32 is undefined, and /0 means every address.
  const std::uint32_t mask = m == 0 ? 0 : ~std::uint32_t{0} << (32 - m);
  n = ntohl(a.s_addr) & mask;
  fh = n;
  lh = n | ~mask;
  return 1;
}

int is_in_net(std::uint32_t h, std::uint32_t net, std::uint32_t fh, std::uint32_t lh) {
  const std::uint32_t x = ntohl(h);
  // A block is aligned on its size, so lh - fh is its host mask.
  return (x & ~(lh - fh)) == net && fh <= x && x <= lh;
}

// Numbering starts at 1 and restarts for the destinations.
void entry_info(const q_class &q, const q_client &c, const char *ip) {
  std::puts(ip);
  std::printf("\tClass: %s (%d/%d)\n", q.name.c_str(), q.bandwidth, q.limit);
  std::printf("\t\tClient: %s (%d/%d)\n", c.name.c_str(), c.bandwidth, c.limit);
  int i = 0;
  for (const std::string &entry : c.src) {
    std::printf("\t\t\tSrc net %d: %s\n", ++i, entry.c_str());
  }
  i = 0;
  for (const std::string &entry : c.dst) {
    std::printf("\t\t\tDst net %d: %s\n", ++i, entry.c_str());
  }
}
