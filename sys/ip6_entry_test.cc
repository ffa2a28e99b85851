// IPv6 entries through the whole reader: what each token becomes (the
// stored text and the prefix it stands for) or which line-numbered error it
// gives; and that IPv4 entries and other tokens read as they always have.
#include "ip6_entry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "reader_test_support.h"

namespace {

const std::string rates = "bandwidth 1; limit 2; burst 3; priority 4;";
// What dump_lists prints ahead of the entries for the text in_client builds. That text gives no
// que, so the class shows the default pfifo limit 5, and mark and upload stay 0.
const std::string head =
    "default_bandwidth 0\n"
    "class [c] bandwidth 1 limit 2 burst 3 priority 4 que [pfifo limit 5]\n"
    "  client [k] bandwidth 1 limit 2 burst 3 priority 4 mark 0 upload 0\n";

// The list stands on line 5.
std::string in_client(const std::string &list) {
  return "class c {\n" + rates + "\nclient k {\n" + rates + "\n" + list + "\n};\n};\n";
}

// Wording of the IPv6 faults only. The unknown statement message is worded differently, so the
// cases that expect it spell it out in full.
std::string error(const std::string &what) { return "Error at line 5 (" + what + ").\n"; }

// A filled output means the list is refused, and stored and prefix are then not looked at. An
// accepted case with an empty prefix says that its first entry is not IPv6.
struct token_case {
  const char *label;
  std::string list;    // the list as written on line 5
  std::string output;  // the reader's message, empty when accepted
  std::string stored;  // the client's entries as dumped (accepted tokens)
  std::string prefix;  // what the first entry stands for, inet_ntop form
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// token_case; a failure then shows the label.
void PrintTo(const token_case &c, std::ostream *os) { *os << c.label; }

class Ip6TokenTest : public testing::TestWithParam<token_case> {};

// The longest IPv6 text needs 46 bytes with its terminator, so 64 are enough. inet_ntop writes
// lower case and shortens runs of zeros, which is why 2001:DB8::5 is expected back as 2001:db8::5.
std::string shown(const ip6_prefix &p) {
  char text[64];
  inet_ntop(AF_INET6, p.bytes.data(), text, sizeof text);
  return std::string(text) + "/" + std::to_string(p.length);
}

// Checks an entry in two steps: the whole reader must give the expected message, status and dump,
// then parse_ip6_entry reads the entry text taken back out of the expected dump.
TEST_P(Ip6TokenTest, ReadAs) {
  const token_case &c = GetParam();
  const read_outcome got = read_text(in_client(c.list));
  EXPECT_EQ(got.output, c.output);
  EXPECT_EQ(got.status, c.output.empty() ? 0 : 1);
  if (!c.output.empty()) return;
  EXPECT_EQ(got.lists, head + c.stored);
  // Starts just after the first bracket, so only the first stored entry is examined; the closing
  // bracket and whatever follows are cut off in the next statement.
  const std::string first = c.stored.substr(c.stored.find('[') + 1);
  const ip6_parse p = parse_ip6_entry(first.substr(0, first.find(']')));
  if (c.prefix.empty()) {
    EXPECT_FALSE(ip6_entry(first));
    return;
  }
  ASSERT_EQ(p.fault, ip6_fault::none);
  EXPECT_EQ(shown(p.prefix), c.prefix);
}

// Accepted lists come first, refused ones after. Stored text keeps its spelling and host bits
// while the prefix is masked: 2001:db8::5/64 is stored whole but stands for 2001:db8::/64. Labels
// may hold blanks because they are only printed and never become test names.
INSTANTIATE_TEST_SUITE_P(
    Tokens, Ip6TokenTest,
    testing::Values(
        token_case{"delegated prefix", "dst { 2001:db8:100::/56; };", "",
                   "    dst [2001:db8:100::/56]\n", "2001:db8:100::/56"},
        token_case{"one address with a port", "dst { 2001:db8::5/128 443; };", "",
                   "    dst [2001:db8::5/128 443]\n", "2001:db8::5/128"},
        token_case{"no prefix length is /128", "src { 2001:DB8::5 80,443; };", "",
                   "    src [2001:DB8::5 80,443]\n", "2001:db8::5/128"},
        token_case{"the wildcard", "dst { ::/0 53; };", "", "    dst [::/0 53]\n", "::/0"},
        token_case{"host bits below the prefix are cleared", "dst { 2001:db8::5/64; };", "",
                   "    dst [2001:db8::5/64]\n", "2001:db8::/64"},
        token_case{"blanks around the slash", "dst { fd00:: / 8 22; };", "",
                   "    dst [fd00:: / 8 22]\n", "fd00::/8"},
        token_case{"full form", "dst { 2001:0db8:0000:0000:0000:0000:0000:0001/127; };", "",
                   "    dst [2001:0db8:0000:0000:0000:0000:0000:0001/127]\n", "2001:db8::/127"},
        token_case{"IPv4-mapped", "dst { ::ffff:10.0.0.1; };", "", "    dst [::ffff:10.0.0.1]\n",
                   "::ffff:10.0.0.1/128"},
        token_case{"mixed with IPv4 in one list", "dst { 10.0.0.1/32; 2001:db8::1; };", "",
                   "    dst [10.0.0.1/32]\n    dst [2001:db8::1]\n", ""},
        token_case{"prefix /0 of an address", "dst { 2001:db8::1/0; };", "",
                   "    dst [2001:db8::1/0]\n", "::/0"},
        token_case{"two double colons", "dst { 2001::db8::1/64; };", error("Invalid IPv6 address"),
                   "", ""},
        token_case{"a group of five digits", "dst { 2001:db8:12345::/48; };",
                   error("Invalid IPv6 address"), "", ""},
        token_case{"nine groups", "dst { 1:2:3:4:5:6:7:8:9; };", error("Invalid IPv6 address"), "",
                   ""},
        token_case{"a lone colon", "src { :/64; };", error("Invalid IPv6 address"), "", ""},
        token_case{"an IPv4 port written with a colon", "dst { 10.0.0.1:80; };",
                   error("Invalid IPv6 address"), "", ""},
        token_case{"prefix above 128", "dst { 2001:db8::/129; };", error("IPv6 prefix above 128"),
                   "", ""},
        token_case{"a very long prefix", "dst { 2001:db8::/99999999999; };",
                   error("IPv6 prefix above 128"), "", ""},
        token_case{"prefix with a leading zero", "dst { 2001:db8::/056; };",
                   error("IPv6 prefix with a leading zero"), "", ""},
        token_case{"a zone is no part of an entry", "dst { fe80::1%eth0; };",
                   "Error al line 5 (Unknown statement).\n", "", ""},
        token_case{"a letter past hex", "dst { 2001:db8::g/64; };",
                   "Error al line 5 (Unknown statement).\n", "", ""}));

// Tokens without a colon are no IPv6 entries and read as before.
TEST(Ip6Token, HexWithoutColonIsUnknown) {
  EXPECT_EQ(read_text(in_client("dst { abcd/64; };")).output,
            "Error al line 5 (Unknown statement).\n");
  // A bare IPv4 address is refused, whereas an IPv6 address without a length is accepted as /128.
  EXPECT_EQ(read_text(in_client("dst { 10.0.0.1; };")).output,
            "Error al line 5 (Unknown statement).\n");
}

TEST(Ip6Prefix, Containment) {
  const ip6_prefix outer = parse_ip6_entry("2001:db8::/32").prefix;
  const ip6_prefix inner = parse_ip6_entry("2001:db8:100::/56").prefix;
  EXPECT_TRUE(outer.contains(inner));
  EXPECT_FALSE(inner.contains(outer));
  EXPECT_TRUE(parse_ip6_entry("::/0").prefix.contains(outer));
  std::array<std::uint8_t, 16> a{};
  ASSERT_TRUE(parse_ip6_address("2001:db8:1ff::1", a));
  // The /56 fixes the first seven bytes. Group 1ff differs from 100 in the sixth byte, so this
  // address is outside; in the next one ff lands in the eighth byte, past the prefix, so it is
  // inside.
  EXPECT_FALSE(inner.contains(a));
  ASSERT_TRUE(parse_ip6_address("2001:db8:100:ff::1", a));
  EXPECT_TRUE(inner.contains(a));
  // The address is still 2001:db8:100:ff::1. Bit 33 is the top bit of byte 0x01, which is 0 as in
  // the prefix.
  EXPECT_TRUE(parse_ip6_entry("2001:db8::/33").prefix.contains(a));
}

}  // namespace
