#include "lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int ip_check_cfg(const char *ip) {
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      for (const std::string &entry : c->src) {
        if (find_ip(entry.c_str(), ip)) {
          entry_info(*q, *c, ip);
        }
      }
      for (const std::string &entry : c->dst) {
        if (find_ip(entry.c_str(), ip)) {
          entry_info(*q, *c, ip);
        }
      }
    }
  }
  return 0;
}

int find_ip(const char *net, const char *ip) {
  const char *slash = std::strchr(net, '/');
  // The reader admits no entry without "/" and a prefix length; one that
  // got here some other way contains nothing.
  if (!slash) {
    return 0;
  }
  char *end = nullptr;
  const long bmask = std::strtol(slash + 1, &end, 10);
  if (end == slash + 1) {
    return 0;
  }
  // strtol saturates on a long run of digits; anything beyond 32 is
  // refused by nnet_addr whatever its size.
  const int m = static_cast<int>(std::clamp(bmask, -1L, 33L));
  // inet_aton stops at the blanks or tabs that may stand before the "/".
  const std::string tnet(net, slash);
  std::uint32_t n, fh, lh;
  if (!nnet_addr(n, fh, lh, tnet.c_str(), m)) {
    return 0;
  }
  return is_in_net(inet_addr(ip), n, fh, lh);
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
