/*
 * Checks address lookup from single entry texts up to printed reports. A parameter table puts
 * entry and address pairs to find_ip, and plain tests pin the block arithmetic and its bounds. The
 * fixture's tests fill the global lists, then compare the captured output of ip_check_cfg, or the
 * positions from a lookup_index, with exact expectations. Since the lists are shared by the whole
 * process, they are cleared before and after each fixture test.
 */
#include "lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_lists.h"

namespace {

// One row of the table: the entry as configured, the address as typed and the expected answer.
struct containment {
  const char *entry;
  const char *address;
  bool inside;
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace; a
// failing row then shows its texts instead of raw bytes.
void PrintTo(const containment &c, std::ostream *os) {
  *os << '"' << c.entry << "\" " << (c.inside ? "contains " : "does not contain ") << '"'
      << c.address << '"';
}

// Holds no state: find_ip works from its two arguments, so these cases need no lists.
class FindIp : public testing::TestWithParam<containment> {};

TEST_P(FindIp, AgreesWithTheKernelsPrefixMatch) {
  const containment &c = GetParam();
  // find_ip promises nonzero rather than 1, hence the comparison before the bool is checked.
  EXPECT_EQ(find_ip(c.entry, c.address) != 0, c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FindIp,
    testing::Values(
        containment{"192.168.1.0/24", "192.168.1.0", true},
        containment{"192.168.1.0/24", "192.168.1.77", true},
        containment{"192.168.1.0/24", "192.168.1.255", true},
        containment{"192.168.1.0/24", "192.168.2.1", false},
        containment{"192.168.1.128/25", "192.168.1.128", true},
        containment{"192.168.1.128/25", "192.168.1.200", true},
        containment{"192.168.1.128/25", "192.168.1.127", false},
        containment{"192.168.1.10/32", "192.168.1.10", true},
        containment{"192.168.1.10/32", "192.168.1.11", false},
        // Prefixes shorter than the address's old class reach past it.
        containment{"192.168.0.0/16", "192.168.0.5", true},
        containment{"192.168.0.0/16", "192.168.2.5", true},
        containment{"192.168.0.0/16", "192.169.0.0", false},
        containment{"172.16.0.0/12", "172.16.9.9", true},
        containment{"172.16.0.0/12", "172.17.0.1", true},
        containment{"172.16.0.0/12", "172.31.255.255", true},
        containment{"172.16.0.0/12", "172.32.0.0", false},
        containment{"172.16.0.0/12", "172.15.255.255", false},
        containment{"10.0.0.0/4", "10.200.1.1", true}, containment{"10.0.0.0/4", "11.0.0.1", true},
        containment{"10.0.0.0/4", "15.255.255.255", true},
        containment{"10.0.0.0/4", "0.0.0.0", true}, containment{"10.0.0.0/4", "16.0.0.0", false},
        containment{"128.0.0.0/1", "255.255.255.255", true},
        containment{"128.0.0.0/1", "127.255.255.255", false},
        containment{"0.0.0.0/0", "1.2.3.4", true},
        containment{"192.168.1.1/0", "255.255.255.255", true},
        containment{"192.168.1.1/0", "0.0.0.0", true},
        // Host bits below the prefix do not matter.
        containment{"192.168.1.77/24", "192.168.1.0", true},
        // Ports, blanks and tabs around the prefix play no part.
        containment{"10.1.0.0/16 80,443", "10.1.2.3", true},
        containment{"10.1.0.0/16 80,443", "10.2.0.1", false},
        containment{"192.168.1.0 / 24", "192.168.1.5", true},
        containment{"192.168.1.0\t/\t24\t", "192.168.1.5", true},
        // Both conversions read the C library's forms: 010 is octal.
        containment{"192.168.010.0/24", "192.168.8.1", true},
        containment{"192.168.010.0/24", "192.168.10.1", false},
        containment{"8.0.0.0/8", "010.0.0.1", true}, containment{"10.0.0.0/8", "0x0a000001", true},
        containment{"10.0.0.0/8", "10.1", true}, containment{"10.0.0.0/8", "10.0.0.1 ", true},
        // Text that is no address stands for 255.255.255.255.
        containment{"255.255.255.0/24", "no-address", true},
        containment{"255.255.255.255/32", "10.0.0.256", true},
        containment{"192.168.1.0/24", "no-address", false},
        // Prefixes above 32 describe no block: nothing lies in them.
        containment{"10.0.0.1/33", "10.0.0.1", false},
        containment{"10.0.0.0/40", "10.0.0.1", false},
        containment{"10.0.0.1/99999999999999999999", "10.0.0.1", false},
        // An address that inet_aton refuses contains nothing.
        containment{"192.168.256.0/24", "192.168.0.1", false},
        containment{"192.168.256.0/24", "no-address", false},
        containment{"192.168.08.0/24", "192.168.8.1", false},
        containment{"192.168.08.0/24", "192.168.0.1", false},
        containment{"4294967296.0.0.0/0", "1.2.3.4", false},
        // A wildcard in a line that matches a port takes any address: bandgen
        // leaves the address match out of such a line.
        containment{"0.0.0.0/32 53", "203.0.113.9", true},
        containment{"0.0.0.0/0 80,443", "10.1.2.3", true},
        containment{"0.0.0.0/32", "203.0.113.9", false}, containment{"0.0.0.0/32", "0.0.0.0", true},
        containment{"0.0.0.099/32 53", "10.0.0.1", true},
        // A port tc refuses leaves no line, and the entry takes nothing.
        containment{"0.0.0.0/0 65536", "10.0.0.1", false},
        containment{"10.0.0.0/8 70000", "10.0.0.1", false},
        containment{"10.0.0.0/8 70000, 80", "10.0.0.1", true},
        // tc reads a prefix with a leading 0 as octal: /010 is /8.
        containment{"10.0.0.0/010", "10.200.0.1", true},
        containment{"10.0.0.0/024", "10.0.15.1", true},
        containment{"10.0.0.0/024", "10.0.16.1", false},
        containment{"10.0.0.0/08", "10.0.0.1", false}, containment{"10.0.0.0/00", "1.2.3.4", true},
        // Entries the reader never builds still contain nothing.
        containment{"10.0.0.0", "10.0.0.0", false}, containment{"10.0.0.0/", "10.0.0.0", false}));

// Covers an ordinary prefix, the two extreme lengths and the three kinds of refusal: too long,
// negative, and an address with an octet above 255.
TEST(NnetAddr, GivesTheAlignedBlockInHostOrder) {
  std::uint32_t n = 0, fh = 0, lh = 0;
  // ASSERT stops the test here on a refusal, as the outputs would then hold nothing worth
  // comparing. Twelve bits keep 172 and the upper half of 16..31, so 77.1 is cleared from the
  // network.
  ASSERT_EQ(nnet_addr(n, fh, lh, "172.16.77.1", 12), 1);
  EXPECT_EQ(n, 0xac100000u);
  EXPECT_EQ(fh, 0xac100000u);
  EXPECT_EQ(lh, 0xac1fffffu);
  // With m = 0 the mask is 0: the network drops to 0 and the last address rises to 0xffffffff,
  // whatever the dotted text says.
  ASSERT_EQ(nnet_addr(n, fh, lh, "1.2.3.4", 0), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(lh, 0xffffffffu);
  // With 32 bits no host part remains, so the first and last addresses are the same.
  ASSERT_EQ(nnet_addr(n, fh, lh, "1.2.3.4", 32), 1);
  EXPECT_EQ(fh, 0x01020304u);
  EXPECT_EQ(lh, 0x01020304u);
  EXPECT_EQ(nnet_addr(n, fh, lh, "1.2.3.4", 33), 0);
  EXPECT_EQ(nnet_addr(n, fh, lh, "1.2.3.4", -1), 0);
  EXPECT_EQ(nnet_addr(n, fh, lh, "1.2.3.999", 24), 0);
}

TEST(IsInNet, BoundsAreIncluded) {
  // A /25 has 7 host bits: lh - fh is 0x7f, and 0x80 + 0x7f gives the final 0xff.
  const std::uint32_t net = 0xc0a80180, fh = 0xc0a80180, lh = 0xc0a801ff;  // 192.168.1.128/25
  // inet_addr returns network byte order, which is what the first argument takes, while the three
  // bounds are in host order.
  EXPECT_EQ(is_in_net(inet_addr("192.168.1.128"), net, fh, lh), 1);
  EXPECT_EQ(is_in_net(inet_addr("192.168.1.255"), net, fh, lh), 1);
  // One below the first address: 127 has the top bit of its last octet clear, so it falls in the
  // other half of the /24.
  EXPECT_EQ(is_in_net(inet_addr("192.168.1.127"), net, fh, lh), 0);
  EXPECT_EQ(is_in_net(inet_addr("192.168.2.0"), net, fh, lh), 0);
}

// Gives each test empty lists and a way to capture what a lookup prints.
class Lookup : public testing::Test {
 protected:
  // Classes left by a test outside this fixture would otherwise appear in the reports.
  void SetUp() override { test_lists::clear(); }
  void TearDown() override { test_lists::clear(); }

  // Returns the printed report of one address. googletest allows one capture of standard output at
  // a time, so this must not be called while another is open.
  static std::string run(const char *ip) {
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(ip_check_cfg(ip), 0);
    return testing::internal::GetCapturedStdout();
  }
};

// Compares the whole output, so order, repetition and layout are all pinned, including the blank
// kept at the end of a port list.
TEST_F(Lookup, ReportsEveryMatchingEntrySourcesFirstInFileOrder) {
  test_lists::add_class("lan", 100, 200);
  test_lists::add_client("gw", 10, 20, {"10.0.0.0/8"}, {"10.1.0.0/16 80,443 ", "10.9.0.0/16"});
  // Stands between two matching clients and must leave no trace in the output.
  test_lists::add_client("none", 1, 2, {}, {"192.168.0.0/16"});
  test_lists::add_class("dmz", 5, 6);
  test_lists::add_client("host", 3, 4, {}, {"10.1.2.3/32"});

  const std::string gw =
      "\tClass: lan (100/200)\n"
      "\t\tClient: gw (10/20)\n"
      "\t\t\tSrc net 1: 10.0.0.0/8\n"
      "\t\t\tDst net 1: 10.1.0.0/16 80,443 \n"
      "\t\t\tDst net 2: 10.9.0.0/16\n";
  // The source match, then the destination match: two identical reports.
  EXPECT_EQ(run("10.1.2.3"), "10.1.2.3\n" + gw + "10.1.2.3\n" + gw +
                                 "10.1.2.3\n"
                                 "\tClass: dmz (5/6)\n"
                                 "\t\tClient: host (3/4)\n"
                                 "\t\t\tDst net 1: 10.1.2.3/32\n");
  // This address is in the source block alone: one report, which still lists the destinations that
  // do not hold it.
  EXPECT_EQ(run("10.200.0.1"), "10.200.0.1\n" + gw);
}

TEST_F(Lookup, WildcardTakesAnyAddressWhereItsLineMatchesAPort) {
  test_lists::add_class("lan", 1, 2);
  test_lists::add_client("dns", 3, 4, {}, {"0.0.0.0/0 53"});
  // Paired with a ported source, the wildcard destination has no port of
  // its own but its lines match one; beside a plain source it is literal.
  test_lists::add_client("pair", 5, 6, {"10.0.0.0/8 80"}, {"0.0.0.0/32"});
  test_lists::add_client("plain", 7, 8, {"10.0.0.0/8"}, {"0.0.0.0/32"});
  // A source that tc refuses leaves the pair no line at all.
  test_lists::add_client("broken", 9, 10, {"10.0.0.0/33"}, {"192.0.2.0/24"});
  const std::string found = run("192.0.2.7");
  EXPECT_NE(found.find("Client: dns"), std::string::npos) << found;
  EXPECT_NE(found.find("Client: pair"), std::string::npos) << found;
  EXPECT_EQ(found.find("Client: plain"), std::string::npos) << found;
  EXPECT_EQ(found.find("Client: broken"), std::string::npos) << found;
  // Every source in 10/8 of the pair client, each once.
  EXPECT_EQ(run("10.9.9.9"),
            "10.9.9.9\n\tClass: lan (1/2)\n\t\tClient: dns (3/4)\n\t\t\tDst net 1: 0.0.0.0/0 53\n"
            "10.9.9.9\n\tClass: lan (1/2)\n\t\tClient: pair (5/6)\n\t\t\tSrc net 1: 10.0.0.0/8 80\n"
            "\t\t\tDst net 1: 0.0.0.0/32\n"
            "10.9.9.9\n\tClass: lan (1/2)\n\t\tClient: pair (5/6)\n\t\t\tSrc net 1: 10.0.0.0/8 80\n"
            "\t\t\tDst net 1: 0.0.0.0/32\n"
            "10.9.9.9\n\tClass: lan (1/2)\n\t\tClient: plain (7/8)\n\t\t\tSrc net 1: 10.0.0.0/8\n"
            "\t\t\tDst net 1: 0.0.0.0/32\n");
}

// Spreads the matches over four prefix lengths and a wildcard, so the index has to merge several
// lists to get back to configuration order.
TEST_F(Lookup, IndexAnswersInConfigurationOrderAcrossPrefixLengths) {
  test_lists::add_class("a", 1, 2);
  // The /8 and the /24 get neighbouring positions although they are found under different lengths.
  test_lists::add_client("wide", 1, 1, {}, {"10.0.0.0/8", "10.1.2.0/24"});
  // The port makes this source take any address, so position 2 belongs in both results.
  test_lists::add_client("any", 1, 1, {"0.0.0.0/0 53"}, {});
  test_lists::add_class("b", 1, 2);
  test_lists::add_client("host", 1, 1, {"10.1.2.3/32"}, {"10.1.0.0/16"});
  // Repeats the /32 and the /8 of earlier clients, which puts two entries on each of those chains.
  test_lists::add_client("again", 1, 1, {}, {"10.1.2.3/32", "10.0.0.0/8"});
  test_lists::add_client("elsewhere", 1, 1, {}, {"11.0.0.0/8"});
  // Built after the last client is added, since the index reads the lists once in its constructor.
  const lookup_index index;
  std::vector<std::uint32_t> found;
  // Collected as 2 for the wildcard, 0 and 6 for /8, 4 for /16, 1 for /24, 3 and 5 for /32, then
  // sorted.
  index.matches(0x0a010203, found);  // 10.1.2.3
  // Positions: wide 0 1, any 2, host 3 (src) 4, again 5 6, elsewhere 7.
  EXPECT_EQ(found, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
  // Position 4 is the client's destination, after its source at 3; both lead to the same owner.
  EXPECT_EQ(index.owner_of(4).c->name, "host");
  // Shows too that the previous answer is replaced, as `found` still held seven positions.
  index.matches(0x0b000001, found);  // 11.0.0.1
  EXPECT_EQ(found, (std::vector<std::uint32_t>{2, 7}));
  // The same answers, address by address, as the one-shot lookup.
  testing::internal::CaptureStdout();
  // Two addresses share one index here, while run builds a new one for each.
  ip_check_cfg(index, "10.1.2.3");
  ip_check_cfg(index, "11.0.0.1");
  const std::string many = testing::internal::GetCapturedStdout();
  // The capture above has ended by now, so run can open its own.
  EXPECT_EQ(many, run("10.1.2.3") + run("11.0.0.1"));
}

// Covers a client whose entry misses, a class without clients and, after the clear, no classes at
// all.
TEST_F(Lookup, NoMatchPrintsNothing) {
  test_lists::add_class("lan", 100, 200);
  test_lists::add_client("gw", 10, 20, {"10.0.0.0/8"}, {});
  test_lists::add_class("empty", 1, 1);
  EXPECT_EQ(run("11.0.0.1"), "");
  // A second clear inside the test, so that the next look-up builds its index from empty lists.
  test_lists::clear();
  EXPECT_EQ(run("11.0.0.1"), "");
}

TEST_F(Lookup, ArgumentIsPrintedAsWritten) {
  test_lists::add_class("lan", 1, 2);
  test_lists::add_client("gw", 3, 4, {}, {"8.0.0.0/8"});
  EXPECT_EQ(run("010.0.0.1"),
            "010.0.0.1\n\tClass: lan (1/2)\n\t\tClient: gw (3/4)\n\t\t\tDst net 1: 8.0.0.0/8\n");
}

}  // namespace
