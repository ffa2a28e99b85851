// The few bpf(2) commands the steering needs, each a status, around file
// descriptors that close themselves.
#pragma once

#include <linux/bpf.h>

#include <string>
#include <vector>

class bpf_fd {
 public:
  bpf_fd() = default;
  explicit bpf_fd(int fd) : fd_(fd) {}
  bpf_fd(bpf_fd &&other) noexcept : fd_(other.release()) {}
  bpf_fd &operator=(bpf_fd &&other) noexcept;
  bpf_fd(const bpf_fd &) = delete;
  bpf_fd &operator=(const bpf_fd &) = delete;
  ~bpf_fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A failed command: what was being done and strerror's words, or empty.
using bpf_status = std::string;

// An LPM trie (BPF_F_NO_PREALLOC) of at most `max_entries`.
bpf_status create_lpm_map(const char *name, unsigned int key_size, unsigned int value_size,
                          unsigned int max_entries, bpf_fd &out);
// A SCHED_CLS program; the verifier's log joins the status when it refuses.
bpf_status load_sched_cls(const char *name, const std::vector<bpf_insn> &code, bpf_fd &out);
bpf_status pin_object(const bpf_fd &fd, const std::string &path);
bpf_status open_pinned(const std::string &path, bpf_fd &out);

bpf_status map_update(const bpf_fd &map, const void *key, const void *value);
bpf_status map_delete(const bpf_fd &map, const void *key);
// False when the map has no value for `key`.
bool map_lookup(const bpf_fd &map, const void *key, void *value);
// The key after `key` (the first with null); false past the last.
bool map_next_key(const bpf_fd &map, const void *key, void *next);
