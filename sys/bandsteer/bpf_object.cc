/*
 * Wraps the bpf(2) system call for making, loading, pinning and reading the steering's objects.
 * Each function zeroes a bpf_attr, sets the fields of its command and makes the call. A descriptor
 * that comes back goes into a bpf_fd, which alone closes it. Most functions return an empty status
 * on success; map_lookup and map_next_key answer with a bool and no reason.
 */
#include "bpf_object.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

long bpf(int cmd, bpf_attr &attr) { return syscall(__NR_bpf, cmd, &attr, sizeof attr); }

// The attributes carry addresses as 64-bit numbers, whatever the size of a pointer. What they
// point to has to live until the call returns.
std::uint64_t pointer(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Reads errno, so it has to follow the failed call with no other call between.
bpf_status failed(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// The last byte is never written and stays 0 from the zeroed attributes. A longer name is cut to
// 15 characters.
void copy_name(char (&into)[BPF_OBJ_NAME_LEN], const char *name) {
  std::strncpy(into, name, BPF_OBJ_NAME_LEN - 1);
}

}  // namespace

// Closes the descriptor held until now, then takes the other's and leaves it at -1, so no
// descriptor is closed twice. Without the self test, assigning an object to itself would close
// what it keeps.
bpf_fd &bpf_fd::operator=(bpf_fd &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bpf_fd::~bpf_fd() {
  if (fd_ >= 0) close(fd_);
}

bpf_status create_lpm_map(const char *name, unsigned int key_size, unsigned int value_size,
                          unsigned int max_entries, bpf_fd &out) {
  bpf_attr attr{};
  attr.map_type = BPF_MAP_TYPE_LPM_TRIE;
  attr.key_size = key_size;
  attr.value_size = value_size;
  attr.max_entries = max_entries;
  // The kernel refuses an LPM trie made without this flag.
  attr.map_flags = BPF_F_NO_PREALLOC;
  copy_name(attr.map_name, name);
  const long fd = bpf(BPF_MAP_CREATE, attr);
  if (fd < 0) return failed("cannot create the prefix map");
  out = bpf_fd(static_cast<int>(fd));
  return {};
}

bpf_status load_sched_cls(const char *name, const std::vector<bpf_insn> &code, bpf_fd &out) {
  // The kernel reads the license to decide whether the program may call helpers kept for GPL
  // programs.
  static constexpr char license[] = "GPL";
  // 64 KiB, all zero at first, so log[0] tells below whether the verifier wrote anything.
  std::vector<char> log(1 << 16);
  bpf_attr attr{};
  attr.prog_type = BPF_PROG_TYPE_SCHED_CLS;
  attr.insns = pointer(code.data());
  attr.insn_cnt = static_cast<__u32>(code.size());
  attr.license = pointer(license);
  attr.log_buf = pointer(log.data());
  attr.log_size = static_cast<__u32>(log.size());
  attr.log_level = 1;
  copy_name(attr.prog_name, name);
  const long fd = bpf(BPF_PROG_LOAD, attr);
  if (fd < 0) {
    bpf_status status = failed("the kernel refused the steering program");
    if (log[0]) status += std::string("\n") + log.data();
    return status;
  }
  out = bpf_fd(static_cast<int>(fd));
  return {};
}

// A pin keeps the object alive after the descriptor is closed and the process has ended.
bpf_status pin_object(const bpf_fd &fd, const std::string &path) {
  bpf_attr attr{};
  attr.pathname = pointer(path.c_str());
  attr.bpf_fd = static_cast<__u32>(fd.get());
  if (bpf(BPF_OBJ_PIN, attr) < 0) return failed(("cannot pin " + path).c_str());
  return {};
}

bpf_status open_pinned(const std::string &path, bpf_fd &out) {
  bpf_attr attr{};
  attr.pathname = pointer(path.c_str());
  const long fd = bpf(BPF_OBJ_GET, attr);
  if (fd < 0) return failed(("cannot open " + path).c_str());
  out = bpf_fd(static_cast<int>(fd));
  return {};
}

bpf_status map_update(const bpf_fd &map, const void *key, const void *value) {
  bpf_attr attr{};
  attr.map_fd = static_cast<__u32>(map.get());
  attr.key = pointer(key);
  attr.value = pointer(value);
  // Adds the key or replaces its value, whichever applies.
  attr.flags = BPF_ANY;
  if (bpf(BPF_MAP_UPDATE_ELEM, attr) < 0) return failed("cannot update the prefix map");
  return {};
}

bpf_status map_delete(const bpf_fd &map, const void *key) {
  bpf_attr attr{};
  attr.map_fd = static_cast<__u32>(map.get());
  attr.key = pointer(key);
  // A key that is already gone counts as deleted.
  if (bpf(BPF_MAP_DELETE_ELEM, attr) < 0 && errno != ENOENT)
    return failed("cannot delete from the prefix map");
  return {};
}

bool map_lookup(const bpf_fd &map, const void *key, void *value) {
  bpf_attr attr{};
  attr.map_fd = static_cast<__u32>(map.get());
  attr.key = pointer(key);
  attr.value = pointer(value);
  return bpf(BPF_MAP_LOOKUP_ELEM, attr) == 0;
}

bool map_next_key(const bpf_fd &map, const void *key, void *next) {
  bpf_attr attr{};
  attr.map_fd = static_cast<__u32>(map.get());
  attr.key = pointer(key);
  attr.next_key = pointer(next);
  return bpf(BPF_MAP_GET_NEXT_KEY, attr) == 0;
}
