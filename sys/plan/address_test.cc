/*
 * Pins what parse_addr makes of one address entry: a network with the blanks around its slash
 * taken out, and the ports behind it in the order written, repeats included. The table's cases go
 * through one parameterised test, which splits the entry, flattens the port chain with ports_of
 * and then splits the same entry once more. Two tests stand apart: a long entry that checks order
 * at scale, and a death test for the exit taken when memory runs out.
 */
#include "address.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

std::vector<int> ports_of(const address &a) {
  std::vector<int> ports;
  // Only borrowed pointers are followed here, so the address keeps its chain and has to outlive
  // the call. An entry without ports has a null head and gives an empty vector.
  for (const port_list *p = a.ports.get(); p; p = p->next_port.get()) ports.push_back(p->port_nr);
  return ports;
}

struct split_case {
  const char *entry;
  const char *address;
  std::vector<int> ports;
};

class AddressSplit : public testing::TestWithParam<split_case> {};

TEST_P(AddressSplit, GivesAddressAndPortsInEntryOrder) {
  const split_case &c = GetParam();
  address_ptr first(parse_addr(c.entry));
  EXPECT_EQ(first->address, c.address);
  EXPECT_EQ(ports_of(*first), c.ports);
  // Each use splits anew; a second split must see the same entry.
  address_ptr second(parse_addr(c.entry));
  EXPECT_EQ(second->address, first->address);
  EXPECT_EQ(ports_of(*second), ports_of(*first));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AddressSplit,
    testing::Values(
        split_case{"192.168.1.0/24", "192.168.1.0/24", {}},
        split_case{"192.168.1.0/24 80,443", "192.168.1.0/24", {80, 443}},
        split_case{"192.168.1.0/24 80, 443 ,22", "192.168.1.0/24", {80, 443, 22}},
        split_case{"10.0.0.1/32 25 ", "10.0.0.1/32", {25}},
        split_case{"10.0.0.1/32\t", "10.0.0.1/32", {}},
        split_case{"0.0.0.0/0 53", "0.0.0.0/0", {53}},
        split_case{"10.0.0.1/32 80 80 22", "10.0.0.1/32", {80, 80, 22}},
        // Blanks or tabs around the "/" still make one network.
        split_case{"10.0.0.0 /24 80", "10.0.0.0/24", {80}},
        split_case{"10.0.0.0 / 24 80", "10.0.0.0/24", {80}},
        split_case{"10.0.0.0/ 24 80,81", "10.0.0.0/24", {80, 81}},
        split_case{"10.0.0.0\t/\t24\t80", "10.0.0.0/24", {80}},
        split_case{"10.0.0.0 / 24", "10.0.0.0/24", {}},
        // Ports as atoi reads them.
        split_case{"10.0.0.1/32 25x", "10.0.0.1/32", {25}},
        split_case{"10.0.0.1/32 /5", "10.0.0.1/32", {0}},
        split_case{"10.0.0.1/32 -5 +6", "10.0.0.1/32", {-5, 6}},
        split_case{
            "10.0.0.1/32 99999999999 -99999999999", "10.0.0.1/32", {2147483647, -2147483647 - 1}},
        // A first token too long for the old 24-byte field stays whole.
        split_case{"0000000192.0000000168.1.1/24 80", "0000000192.0000000168.1.1/24", {80}},
        split_case{"", "", {}}, split_case{" ,; \t", "", {}}));

TEST(AddressSplitTest, KeepsTenThousandPortsInOrder) {
  std::string entry = "10.0.0.0/8";
  for (int p = 1; p <= 10000; ++p) entry += ' ' + std::to_string(p);
  address_ptr split(parse_addr(entry.c_str()));
  std::vector<int> ports = ports_of(*split);
  // A fatal check, since front() and back() below are undefined on an empty vector.
  ASSERT_EQ(ports.size(), 10000u);
  EXPECT_EQ(ports.front(), 1);
  EXPECT_EQ(ports.back(), 10000);
}

TEST(AddressSplitDeathTest, OutOfMemoryEndsWithErrno) {
  // The statement runs in a child process, so its exit and its errno do not touch the other tests.
  EXPECT_EXIT(
      {
        errno = ENOMEM;
        out_of_memory();
      },
      testing::ExitedWithCode(ENOMEM), "^Could not allocate memory\n: Cannot allocate memory\n$");
}

}  // namespace
