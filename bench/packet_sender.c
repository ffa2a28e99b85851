/* make bench's packet source: UDP datagrams to one address for a given
 * time (IPv4 or IPv6), sent with sendmmsg so that the sender's own cost per packet stays
 * small beside the qdisc's. Prints the packets sent, the wall time and the
 * user and system CPU time this process used (the whole transmit path, the
 * qdisc's classification included, runs in the sender's system time).
 *
 *   packet_sender ADDRESS PORT SECONDS [PAYLOAD]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { batch = 64, check_every = 16 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char **argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: %s ADDRESS PORT SECONDS [PAYLOAD]\n", argv[0]);
    return 2;
  }
  const unsigned short port = htons((unsigned short)atoi(argv[2]));
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = port};
  struct sockaddr_in6 to6 = {.sin6_family = AF_INET6, .sin6_port = port};
  const int ipv6 = strchr(argv[1], ':') != NULL;
  if (ipv6 ? inet_pton(AF_INET6, argv[1], &to6.sin6_addr) != 1
           : inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
    fprintf(stderr, "packet_sender: not an IPv4 or IPv6 address: %s\n", argv[1]);
    return 2;
  }
  const double duration = atof(argv[3]);
  size_t payload = argc == 5 ? (size_t)atoi(argv[4]) : 18;
  static char data[1472];
  if (payload > sizeof data) payload = sizeof data;

  int s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (s < 0 || (ipv6 ? connect(s, (struct sockaddr *)&to6, sizeof to6)
                     : connect(s, (struct sockaddr *)&to, sizeof to)) < 0) {
    fprintf(stderr, "packet_sender: %s\n", strerror(errno));
    return 1;
  }
  struct iovec iov = {.iov_base = data, .iov_len = payload};
  struct mmsghdr msgs[batch];
  memset(msgs, 0, sizeof msgs);
  for (int i = 0; i < batch; ++i) {
    msgs[i].msg_hdr.msg_iov = &iov;
    msgs[i].msg_hdr.msg_iovlen = 1;
  }

  unsigned long long sent = 0, refused = 0;
  const double start = now();
  double end = start;
  for (unsigned long round = 0;; ++round) {
    int n = sendmmsg(s, msgs, batch, 0);
    if (n > 0) {
      sent += (unsigned long long)n;
    } else if (errno == ENOBUFS || errno == EAGAIN) {
      ++refused; /* the qdisc dropped one: it was still classified */
      ++sent;
    } else if (errno != EINTR) {
      fprintf(stderr, "packet_sender: sendmmsg: %s\n", strerror(errno));
      return 1;
    }
    if (round % check_every == 0 && (end = now()) - start >= duration) break;
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("%llu %.6f %.6f %.6f %llu\n", sent, end - start, seconds(ru.ru_utime),
         seconds(ru.ru_stime), refused);
  close(s);
  return 0;
}
