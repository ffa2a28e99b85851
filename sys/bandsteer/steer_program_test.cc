/*
 * Checks the steering program in two ways: its jumps by reading the instructions alone, and its
 * acceptance and verdict by loading it and running packets through BPF_PROG_TEST_RUN. The second
 * needs a real map and is skipped where none can be created. It looks at the verdict, not at the
 * queue chosen.
 */
#include "steer_program.h"

#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "bpf_object.h"
#include "steer_map.h"

namespace {

TEST(SteerProgram, EveryJumpLandsInsideAndTheProgramEnds) {
  // The descriptor 3 is only written into an instruction here, so no map need exist.
  const std::vector<bpf_insn> code = steer_program(3, 0);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code.back().code, BPF_JMP | BPF_EXIT);
  for (std::size_t i = 0; i < code.size(); ++i) {
    const bpf_insn &in = code[i];
    // Calls and exits share the BPF_JMP class but have no jump offset to check.
    if (BPF_CLASS(in.code) != BPF_JMP || BPF_OP(in.code) == BPF_CALL || BPF_OP(in.code) == BPF_EXIT)
      continue;
    const long to = static_cast<long>(i) + 1 + in.off;
    // With forward jumps only, the program cannot loop.
    EXPECT_GT(to, static_cast<long>(i)) << "backward jump at " << i;
    EXPECT_LT(to, static_cast<long>(code.size())) << "jump out at " << i;
  }
}

// A packet through the loaded program: its verdict, which is always "go
// on" (the program only picks a queue).
int run(const bpf_fd &program, std::vector<std::uint8_t> packet) {
  bpf_attr attr{};
  attr.test.prog_fd = static_cast<__u32>(program.get());
  attr.test.data_in = reinterpret_cast<std::uintptr_t>(packet.data());
  attr.test.data_size_in = static_cast<__u32>(packet.size());
  attr.test.repeat = 1;
  if (syscall(__NR_bpf, BPF_PROG_TEST_RUN, &attr, sizeof attr) != 0) return -1;
  return static_cast<int>(attr.test.retval);
}

std::vector<std::uint8_t> frame(std::uint16_t type, std::size_t header) {
  std::vector<std::uint8_t> p(ETH_HLEN + header, 0);
  p[12] = static_cast<std::uint8_t>(type >> 8);
  p[13] = static_cast<std::uint8_t>(type);
  // Version 4 and a header of 5 words, 5 * 4 = 20 bytes; the IPv6 byte has version 6 in its high
  // four bits.
  if (type == ETH_P_IP) p[ETH_HLEN] = 0x45;
  if (type == ETH_P_IPV6) p[ETH_HLEN] = 0x60;
  return p;
}

TEST(SteerProgram, TheVerifierTakesItAndEveryPacketGoesOn) {
  bpf_fd map, program;
  if (!create_lpm_map("bs_test", sizeof(steer_key), sizeof(std::uint32_t), 16, map).empty())
    GTEST_SKIP() << "cannot create a BPF map here";
  ASSERT_EQ(load_sched_cls("bs_test", steer_program(map.get(), 2), program), "");
  // The map is empty, so the IP packets miss the lookup, and ARP skips it.
  for (const auto &[type, size] : {std::pair{ETH_P_IP, 20}, {ETH_P_IPV6, 40}, {ETH_P_ARP, 28}})
    EXPECT_EQ(run(program, frame(static_cast<std::uint16_t>(type), size)), 0) << type;
}

}  // namespace
