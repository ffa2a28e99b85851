/*
 * Keeps netlink datagrams in a file and rebuilds a tc_tree from them. The bytes are a run of
 * entries, each a 32-bit tag and a 32-bit length in host byte order, then one datagram of that
 * length. Replay picks the entries of one tag and passes their messages to the qdisc, class and
 * filter parsers, while reading and writing treat the bytes as opaque.
 */
#include "snapshot.h"

#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tc_request.h"

namespace {

struct owned_fd {
  int fd;
  explicit owned_fd(int f) : fd(f) {}
  ~owned_fd() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor twice.
  owned_fd(const owned_fd &) = delete;
  owned_fd &operator=(const owned_fd &) = delete;
};

// Reads errno, so call it before anything else can change it.
std::string failure(const char *what, const char *path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Each message of one datagram handed to the record of its type. The
// parsers read messages in place, so the datagram is first copied to
// storage aligned as the kernel's was.
bool replay_one(const char *bytes, std::size_t len, int ifindex, tc_tree &out,
                std::string &error) {
  // Rounded up to whole words: 37 bytes take 10 words.
  std::vector<std::uint32_t> aligned((len + 3) / 4);
  std::memcpy(aligned.data(), bytes, len);
  const char *start = reinterpret_cast<const char *>(aligned.data());
  collect<qdisc_record> qdiscs{RTM_NEWQDISC, ifindex, parse_qdisc, &out.qdiscs};
  collect<class_record> classes{RTM_NEWTCLASS, ifindex, parse_class, &out.classes};
  collect<filter_record> filters{RTM_NEWTFILTER, ifindex, parse_filter, &out.filters};
  for (std::size_t at = 0; len - at >= sizeof(nlmsghdr);) {
    nlmsghdr h;
    std::memcpy(&h, start + at, sizeof h);
    // A length below the header's own size could leave the loop in place forever; one past the
    // remaining bytes would send a parser beyond the datagram.
    if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len - at) {
      error = "a kept tree holds a malformed netlink message";
      return false;
    }
    const auto *n = reinterpret_cast<const nlmsghdr *>(start + at);
    // Messages of other types are skipped.
    bool ok = true;
    if (h.nlmsg_type == RTM_NEWQDISC) ok = take_reply<qdisc_record>(n, &qdiscs, error);
    if (h.nlmsg_type == RTM_NEWTCLASS) ok = take_reply<class_record>(n, &classes, error);
    if (h.nlmsg_type == RTM_NEWTFILTER) ok = take_reply<filter_record>(n, &filters, error);
    if (!ok) return false;
    // The last message may lack its padding: 37 bytes align to 40, and without the cap `len - at`
    // would wrap around to a huge value.
    at += std::min<std::size_t>(NLMSG_ALIGN(h.nlmsg_len), len - at);
  }
  return true;
}

}  // namespace

// On failure `out` keeps the records already added. `any` tells a tag that never occurs from one
// whose datagrams gave no records.
bool replay_datagrams(const std::vector<char> &bytes, std::uint32_t tag, int ifindex,
                      tc_tree &out, bool &any, std::string &error) {
  any = false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint32_t head[2];
    if (bytes.size() - at < sizeof head) break;
    std::memcpy(head, bytes.data() + at, sizeof head);
    at += sizeof head;
    if (head[1] > bytes.size() - at) break;
    if (head[0] == tag) {
      any = true;
      if (!replay_one(bytes.data() + at, head[1], ifindex, out, error)) return false;
    }
    at += head[1];
  }
  if (at != bytes.size()) {
    error = "a kept tree is cut short";
    return false;
  }
  return true;
}

bool read_snapshot(const char *path, std::vector<char> &bytes, std::string &error) {
  const bool input = std::strcmp(path, "-") == 0;
  // Standard input is duplicated so that the owner closes only the copy.
  const int fd = input ? dup(STDIN_FILENO) : open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = failure("cannot read", input ? "standard input" : path);
    return false;
  }
  const owned_fd owner(fd);
  bytes.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = failure("cannot read", path);
      return false;
    }
    if (got == 0) return true;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

bool write_snapshot(const char *path, const std::vector<char> &bytes, std::string &error) {
  // The old content is gone once this succeeds, so a failed write leaves a partial file. Mode 0600
  // applies only to a newly created file.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = failure("cannot write", path);
    return false;
  }
  const owned_fd owner(fd);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = failure("cannot write", path);
      return false;
    }
    // write may take fewer bytes than asked; the next round sends the rest.
    at += static_cast<std::size_t>(put);
  }
  return true;
}
