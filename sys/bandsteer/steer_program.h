// The steering program: a cls_bpf direct-action program for clsact egress
// that sets each packet's queue to its shard's, looked up by destination in
// an LPM trie of every destination prefix of the file (steer_map.h). The
// kernel's queue pick takes queue_mapping - 1 for a packet whose queue is
// recorded, as long as XPS is off on the device; unknown destinations and
// packets that are not IP go to the default class's shard.
//
// The program is held here as instructions and loaded through bpf(2),
// rather than compiled from C with clang and loaded with libbpf: it is
// some thirty instructions, the toolkit then builds and runs with nothing
// beyond the C++ compiler and the kernel headers, and the map it names is
// made by the same code that fills it.
#pragma once

#include <linux/bpf.h>

#include <vector>

// The instructions for a map of file descriptor `map_fd`, sending what the
// map does not know to queue `default_queue` (0-based).
std::vector<bpf_insn> steer_program(int map_fd, unsigned int default_queue);

// The map's key: the prefix length, then the address in network order,
// IPv4 mapped into IPv6 (steer_prefix).
struct steer_key {
  __u32 prefixlen;
  __u8 addr[16];
};
static_assert(sizeof(steer_key) == 20);
