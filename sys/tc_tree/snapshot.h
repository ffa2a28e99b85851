// A device's tree kept as the kernel sent it: the datagrams of its dumps
// (dump_socket::record_to), written to a file and read back as records,
// so that a later process starts from what an earlier one read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree.h"

// Appends to `out`'s vectors (not indexed) the records of device
// `ifindex` in the datagrams tagged `tag`; `any` says whether there was
// such a datagram. False, naming it, for bytes that are not datagrams.
bool replay_datagrams(const std::vector<char> &bytes, std::uint32_t tag, int ifindex,
                      tc_tree &out, bool &any, std::string &error);

// The whole file into `bytes` ("-": standard input, to its end); false
// with the reason.
bool read_snapshot(const char *path, std::vector<char> &bytes, std::string &error);

// The file a tree is kept in, made anew (mode 0600, never through a
// symbolic link) and open for writing until close() or the end of the
// object.
class snapshot_file {
 public:
  snapshot_file() = default;
  ~snapshot_file();
  snapshot_file(const snapshot_file &) = delete;
  snapshot_file &operator=(const snapshot_file &) = delete;

  bool create(const char *path, std::string &error);
  int fd() const { return fd_; }
  // False, with the reason, when the file cannot be finished.
  bool close(std::string &error);

 private:
  int fd_ = -1;
  std::string path_;
};
