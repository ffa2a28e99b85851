/*
 * Assembles the BPF instructions that pick a packet's queue. They build a 20-byte key on the stack
 * from the destination address, look it up in the map and write the shard plus one to
 * queue_mapping. Every path ends at the write label with r7 set, so a packet that is not IP, a
 * failed load or a missed lookup gets the default queue.
 */
#include "steer_program.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>

#include <cstddef>

namespace {

constexpr bpf_insn insn(__u8 code, __u8 dst, __u8 src, __s16 off, __s32 imm) {
  bpf_insn i{};
  i.code = code;
  i.dst_reg = dst & 0xf;
  i.src_reg = src & 0xf;
  i.off = off;
  i.imm = imm;
  return i;
}

constexpr __u8 r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, r5 = 5, r6 = 6, r7 = 7, fp = 10;

// The key sits at fp - 24: its length, then the 16 bytes of the address;
// an IPv4 address is its last four, after ::ffff:.
constexpr __s16 key_at = -24;
constexpr __s16 addr_at = key_at + 4;
constexpr __s16 ipv4_at = addr_at + 12;
constexpr int ipv6_daddr_offset = 24;  // in the IPv6 header
constexpr int ipv4_daddr_offset = 16;  // in the IPv4 header

// Jumps are written to labels and resolved at the end.
class program {
 public:
  void add(bpf_insn i) { code_.push_back(i); }
  void jump(__u8 op, __u8 reg, __s32 imm, int label) {
    fixups_.push_back({code_.size(), label});
    add(insn(BPF_JMP | op | BPF_K, reg, 0, 0, imm));
  }
  void go(int label) {
    fixups_.push_back({code_.size(), label});
    add(insn(BPF_JMP | BPF_JA, 0, 0, 0, 0));
  }
  void mark(int label) {
    if (labels_.size() <= static_cast<std::size_t>(label)) labels_.resize(label + 1);
    labels_[label] = code_.size();
  }
  // Calls the helper with the packet, offset, target, size and start in r1 to r5. Offsets count
  // from the network header, so the link header's length does not matter. r0 is 0 on success.
  void load_bytes(int offset, __s16 to, int size) {
    add(insn(BPF_ALU64 | BPF_MOV | BPF_X, r1, r6, 0, 0));
    add(insn(BPF_ALU64 | BPF_MOV | BPF_K, r2, 0, 0, offset));
    add(insn(BPF_ALU64 | BPF_MOV | BPF_X, r3, fp, 0, 0));
    add(insn(BPF_ALU64 | BPF_ADD | BPF_K, r3, 0, 0, to));
    add(insn(BPF_ALU64 | BPF_MOV | BPF_K, r4, 0, 0, size));
    add(insn(BPF_ALU64 | BPF_MOV | BPF_K, r5, 0, 0, BPF_HDR_START_NET));
    add(insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_skb_load_bytes_relative));
  }
  std::vector<bpf_insn> done() {
    // An offset counts from the instruction after the jump: steer_program's jump to ipv4 is at 4
    // and the label at 15, so it gets 15 - 4 - 1 = 10. Every label jumped to must have been
    // marked.
    for (const fixup &f : fixups_)
      code_[f.at].off = static_cast<__s16>(labels_[f.label] - f.at - 1);
    return code_;
  }

 private:
  struct fixup {
    std::size_t at;
    int label;
  };
  std::vector<bpf_insn> code_;
  std::vector<fixup> fixups_;
  std::vector<std::size_t> labels_;
};

enum label { ipv4, lookup, write };

}  // namespace

std::vector<bpf_insn> steer_program(int map_fd, unsigned int default_queue) {
  program p;
  // The context moves to r6, which helper calls preserve; r1 to r5 do not survive them.
  p.add(insn(BPF_ALU64 | BPF_MOV | BPF_X, r6, r1, 0, 0));
  // r7: the queue_mapping to write, the default shard's until the map says.
  p.add(insn(BPF_ALU64 | BPF_MOV | BPF_K, r7, 0, 0, static_cast<__s32>(default_queue + 1)));
  p.add(insn(BPF_LDX | BPF_MEM | BPF_W, r2, r6, offsetof(__sk_buff, protocol), 0));
  // The lookup asks with all 128 bits, and the trie answers with the longest prefix that matches.
  p.add(insn(BPF_ST | BPF_MEM | BPF_W, fp, 0, key_at, 128));
  p.jump(BPF_JEQ, r2, htons(ETH_P_IP), ipv4);
  p.jump(BPF_JNE, r2, htons(ETH_P_IPV6), write);
  p.load_bytes(ipv6_daddr_offset, addr_at, 16);
  p.jump(BPF_JNE, r0, 0, write);
  p.go(lookup);
  p.mark(ipv4);
  p.add(insn(BPF_ST | BPF_MEM | BPF_W, fp, 0, addr_at, 0));
  p.add(insn(BPF_ST | BPF_MEM | BPF_W, fp, 0, addr_at + 4, 0));
  p.add(insn(BPF_ST | BPF_MEM | BPF_W, fp, 0, addr_at + 8, static_cast<__s32>(htonl(0xffff))));
  p.load_bytes(ipv4_daddr_offset, ipv4_at, 4);
  p.jump(BPF_JNE, r0, 0, write);
  p.mark(lookup);
  // A 64-bit immediate load takes two instruction slots, hence the empty one after it;
  // BPF_PSEUDO_MAP_FD has the kernel put the map's address in place of the descriptor.
  p.add(insn(BPF_LD | BPF_DW | BPF_IMM, r1, BPF_PSEUDO_MAP_FD, 0, map_fd));
  p.add(insn(0, 0, 0, 0, 0));
  p.add(insn(BPF_ALU64 | BPF_MOV | BPF_X, r2, fp, 0, 0));
  p.add(insn(BPF_ALU64 | BPF_ADD | BPF_K, r2, 0, 0, key_at));
  p.add(insn(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem));
  // The verifier refuses a read through r0 until the null case has been branched off.
  p.jump(BPF_JEQ, r0, 0, write);
  // The map holds the shard; the kernel takes queue_mapping - 1.
  p.add(insn(BPF_LDX | BPF_MEM | BPF_W, r7, r0, 0, 0));
  p.add(insn(BPF_ALU64 | BPF_ADD | BPF_K, r7, 0, 0, 1));
  p.mark(write);
  p.add(insn(BPF_STX | BPF_MEM | BPF_W, r6, r7, offsetof(__sk_buff, queue_mapping), 0));
  p.add(insn(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, 0));  // TC_ACT_OK
  p.add(insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
  return p.done();
}
