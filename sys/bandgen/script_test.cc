/*
 * Builds small class and client lists in memory, renders them as a shell script and compares the
 * text byte for byte, blanks included. The lists are shared state: add_class and add_client fill
 * them, and written(script_request()) renders what they hold, so a test must add everything before
 * it renders. The parameterised cases cut one client's filter lines out of the script, and the
 * plain tests check the script's end, the class numbering and the rate arithmetic.
 */
#include "script.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "test_lists.h"
#include "written.h"

namespace {

// The lines between a client's class line and its leaf qdisc line.
std::string filters_of_only_client(const std::string &script) {
  // The closing blank makes the number match whole, so 0x21 is not found inside a longer number
  // such as 0x210.
  std::size_t start = script.find("classid 1:0x21 ");
  // The search text starts at $TC, so the position found lies after the line's indent, which the
  // last step here measures.
  std::size_t leaf = script.find("$TC qdisc add dev $DEV parent 1:0x21 ");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(leaf, std::string::npos);
  // Steps past the end of the class line, so the result begins with the indent of the first filter
  // line.
  start = script.find('\n', start) + 1;
  // Keep the blank that a source-only client's last line leaves behind.
  std::size_t line = script.rfind('\n', leaf) + 1;
  // The leaf line's own indent is four blanks, and anything beyond that was left by the line
  // before. After a source-only filter the indent is five, so 5 - 4 = 1 blank is kept; otherwise 4
  // - 4 = 0 and nothing is added.
  return script.substr(start, line - start) + script.substr(line, leaf - line - 4);
}

// One client and the exact filter and police lines expected for it.
struct filter_case {
  // Also becomes the test's name, so it must stay distinct from the others even after its
  // punctuation is replaced.
  const char *what;
  client_spec client;
  // Whole lines with indents and line feeds; an empty string demands that the class line is
  // followed directly by the leaf line.
  const char *lines;
};

class FilterLines : public testing::TestWithParam<filter_case> {
  // GoogleTest makes a new fixture for each case, so this member is constructed before the body
  // adds its class and destroyed after the comparison.
  fresh_lists lists;
};

TEST_P(FilterLines, FollowTheEntries) {
  // The sole class takes 0x20 and its client therefore 0x21, the number that
  // filters_of_only_client searches for and the expected flowids carry.
  add_class("k", {64, 128, 0, 1});
  add_client(GetParam().client);
  EXPECT_EQ(filters_of_only_client(written(script_request())), GetParam().lines);
}

// Each destination entry gives a filter and then its police line. The police line matches the
// entry's address as a source and leaves out port 22. Its rate stays in kbit, so an upload of 100
// is written as 100kbit and not divided by 8 as class rates are.
const char *const two_police =
    "    $TC ${U32} match ip dst 10.0.0.1/32 flowid 1:0x21\n"
    "    $TC ${U32u} match ip src 10.0.0.1/32 police rate 100kbit burst 29k drop flowid :1 \n"
    "    $TC ${U32} match ip dst 10.0.0.2/32 match ip dport 22 0xffff  flowid 1:0x21\n"
    "    $TC ${U32u} match ip src 10.0.0.2/32 police rate 100kbit burst 29k drop flowid :1 \n";

// Double blanks are expected where a clause ends in a blank and the next text starts with one.
// Ports multiply: two destination and two source ports give 2 x 2 = 4 lines. A wildcard address is
// left out where a port on either side narrows the match, but written where no ports are given.
INSTANTIATE_TEST_SUITE_P(
    Step5, FilterLines,
    testing::Values(
        filter_case{"no entries, no mark", {.mark = 0, .upload = 1}, ""},
        filter_case{
            "no entries, mark", {.mark = 7}, "    $TC ${U32} match mark 7 0xffff flowid 1:0x21\n"},
        filter_case{"dst with mark",
                    {.dst = {"10.0.0.0/8"}, .mark = 7},
                    "    $TC ${U32} match ip dst 10.0.0.0/8 match mark 7 0xffff  flowid 1:0x21\n"},
        filter_case{"wildcard dst without port",
                    {.dst = {"0.0.0.0/0"}},
                    "    $TC ${U32} match ip dst 0.0.0.0/0 flowid 1:0x21\n"},
        filter_case{"two dst, upload",
                    {.dst = {"10.0.0.1/32", "10.0.0.2/32 22"}, .upload = 100},
                    two_police},
        filter_case{"wildcard dst with upload is policed as written",
                    {.dst = {"0.0.0.0/0 53"}, .upload = 8},
                    "    $TC ${U32} match ip dport 53 0xffff  flowid 1:0x21\n"
                    "    $TC ${U32u} match ip src 0.0.0.0/0 police rate 8kbit burst 2k drop "
                    "flowid :1 \n"},
        filter_case{"src only: no police, blank after each line",
                    {.src = {"10.0.0.5/32", "10.0.0.6/32 25,26"}, .mark = 2, .upload = 100},
                    "    $TC ${U32} match ip src 10.0.0.5/32 match mark 2 0xffff  flowid 1:0x21\n"
                    "     $TC ${U32} match ip src 10.0.0.6/32  match ip sport 25 0xffff match "
                    "mark 2 0xffff  flowid 1:0x21\n"
                    "     $TC ${U32} match ip src 10.0.0.6/32  match ip sport 26 0xffff match "
                    "mark 2 0xffff  flowid 1:0x21\n"
                    " "},
        filter_case{
            "both, no ports: pairs in order, no police, no wildcard test",
            {.dst = {"10.1.0.0/16", "0.0.0.0/0"},
             .src = {"10.2.0.0/16", "0.0.0.0/0"},
             .upload = 100},
            "    $TC ${U32} match ip dst 10.1.0.0/16 match ip src 10.2.0.0/16 flowid 1:0x21\n"
            "    $TC ${U32} match ip dst 10.1.0.0/16 match ip src 0.0.0.0/0 flowid 1:0x21\n"
            "    $TC ${U32} match ip dst 0.0.0.0/0 match ip src 10.2.0.0/16 flowid 1:0x21\n"
            "    $TC ${U32} match ip dst 0.0.0.0/0 match ip src 0.0.0.0/0 flowid 1:0x21\n"},
        filter_case{"both with ports: destination port outer",
                    {.dst = {"10.1.0.0/16 80,81"}, .src = {"0.0.0.0/0 1,2"}},
                    "    $TC ${U32} match ip dst 10.1.0.0/16 match ip dport 80 0xffff  match ip "
                    "sport 1 0xffff  flowid 1:0x21\n"
                    "    $TC ${U32} match ip dst 10.1.0.0/16 match ip dport 80 0xffff  match ip "
                    "sport 2 0xffff  flowid 1:0x21\n"
                    "    $TC ${U32} match ip dst 10.1.0.0/16 match ip dport 81 0xffff  match ip "
                    "sport 1 0xffff  flowid 1:0x21\n"
                    "    $TC ${U32} match ip dst 10.1.0.0/16 match ip dport 81 0xffff  match ip "
                    "sport 2 0xffff  flowid 1:0x21\n"},
        filter_case{
            "only dst ports, wildcard source dropped",
            {.dst = {"0.0.0.0/0 80"}, .src = {"0.0.0.0/0", "10.2.0.0/16"}, .mark = 1},
            "    $TC ${U32} match ip dport 80 0xffff  match mark 1 0xffff  flowid 1:0x21\n"
            "    $TC ${U32} match ip dport 80 0xffff  match ip src 10.2.0.0/16 match mark 1 "
            "0xffff  flowid 1:0x21\n"},
        filter_case{
            "only src ports",
            {.dst = {"0.0.0.0/0", "10.1.0.0/16"}, .src = {"10.2.0.0/16 9"}},
            "    $TC ${U32} match ip src 10.2.0.0/16 match ip sport 9 0xffff  flowid 1:0x21\n"
            "    $TC ${U32} match ip dst 10.1.0.0/16 match ip src 10.2.0.0/16 match ip "
            "sport 9 0xffff  flowid 1:0x21\n"},
        filter_case{
            "blanks around the slash",
            {.dst = {"10.0.0.0 / 24 80"}},
            "    $TC ${U32} match ip dst 10.0.0.0/24 match ip dport 80 0xffff  flowid 1:0x21\n"}),
    [](const testing::TestParamInfo<filter_case> &info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique: "no entries, mark" becomes no_entries__mark.
      std::string name;
      // The cast matters because std::isalnum is undefined for negative values, which a plain char
      // can hold.
      for (const char *p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

class Script : public testing::Test {
  fresh_lists lists;
};

TEST_F(Script, WithoutClassesEndsAfterTheDefaultClass) {
  std::string script = written(script_request());
  const std::string end =
      "$TC class add dev $DEV parent 1:1 classid 1:0x10 htb rate 0kbps ceil 0kbps burst 0k quantum "
      "1536\n$TC qdisc add dev $DEV parent 1:0x10 handle 0x10: pfifo limit 5\n\n";
  // Must be an ASSERT: with a shorter script the unsigned subtraction below would wrap and substr
  // would throw.
  ASSERT_GE(script.size(), end.size());
  EXPECT_EQ(script.substr(script.size() - end.size()), end);
}

// (parent, classid) of every class line, in order.
std::vector<std::string> tree_of(const std::string &script) {
  std::vector<std::string> tree;
  // Only "class add" lines on $DEV match, so class changes and the IFB's tree are not collected.
  // The first line yields "1:>1:1", the root class under the qdisc.
  std::regex class_line(R"(class add dev \$DEV parent (\S+) classid (\S+) )");
  for (std::sregex_iterator m(script.begin(), script.end(), class_line), end; m != end; ++m)
    tree.push_back((*m)[1].str() + ">" + (*m)[2].str());
  return tree;
}

TEST_F(Script, NumbersClassesThenTheirClientsFrom0x20) {
  add_class("A", {8, 8, 1, 1});
  add_client({.name = "a1", .mark = 1});
  add_client({.name = "a2", .mark = 2});
  add_class("B", {8, 8, 1, 1});
  add_class("C", {8, 8, 1, 1});
  add_client({.name = "c1", .mark = 3});
  std::string script = written(script_request());
  // One counter serves classes and clients alike: A is 0x20, a1 and a2 are 0x21 and 0x22, B is
  // 0x23, C is 0x24 and c1 is 0x25. The default class keeps 0x10, outside that run.
  EXPECT_EQ(tree_of(script), (std::vector<std::string>{
                                 "1:>1:1", "1:1>1:0x10", "1:1>1:0x20", "1:0x20>1:0x21",
                                 "1:0x20>1:0x22", "1:1>1:0x23", "1:1>1:0x24", "1:0x24>1:0x25"}));
  // Leaf queues carry the client's number and the class's que text.
  EXPECT_NE(script.find("parent 1:0x25 handle 0x25: pfifo limit 5\n"), std::string::npos);
  // A class without clients: heading, class line, empty line, empty echo.
  EXPECT_NE(
      script.find(" echo \"\"\n echo Add class B, que pfifo limit 5\n  $TC class add dev $DEV "
                  "parent 1:1 classid 1:0x23 htb rate 1kbps ceil 1kbps burst 1k prio 1 "
                  "quantum 1536\n\n echo \"\"\n echo \"\"\n echo Add class C"),
      std::string::npos);
}

// Class rates are divided by 8 and truncated on the way from the lists to the script, while a
// burst or priority that is given passes through unchanged.
TEST_F(Script, RatesBurstsAndPriorities) {
  default_bandwidth = 100;
  add_class("web", {7, 100, 0, 0}, "sfq");
  add_client({.name = "x", .r = {-9, 101, 0, 0}, .mark = 1});
  add_client({.name = "y", .r = {16, 160, 20, 5}, .mark = 1});
  output_request r = shaping(output_request::form::script, false, false, "wan.100");
  // This is 2^32 - 8, and divided by 8 it gives 536870911. Handled as a signed 32-bit number it
  // would be -8 and print as -1. The limit of 15 truncates to 1.
  r.root_class_rate = 4294967288u;
  r.root_class_limit = 15;
  std::string script = written(r);
  EXPECT_NE(script.find("\nDEV=wan.100\n"), std::string::npos);
  EXPECT_NE(script.find("classid 1:1 htb rate 536870911kbps ceil 1kbps burst 29k quantum 1536\n"),
            std::string::npos);
  // The default class uses default_bandwidth for both rate and ceiling: 100 / 8 = 12.5, written as
  // 12.
  EXPECT_NE(script.find("classid 1:0x10 htb rate 12kbps ceil 12kbps burst 29k quantum 1536\n"),
            std::string::npos);
  // The two blanks before $TC come from two texts, the end of the class heading and the start of
  // the class line. A rate of 7 truncates to 0.
  EXPECT_NE(script.find(" echo Add class web, que sfq\n  $TC class add dev $DEV parent 1:1 classid "
                        "1:0x20 htb rate 0kbps ceil 12kbps burst 29k prio 0 quantum 1536\n"),
            std::string::npos);
  // -9 / 8 truncates toward zero to -1, and the negative rate is written as it is. A burst of 0 is
  // replaced by a computed one, here 30k with a limit of 101 against 29k for the class's 100.
  EXPECT_NE(script.find("      echo -e -n \"\r\" Add client x\"                 \"\n   $TC class "
                        "add dev $DEV parent 1:0x20 classid 1:0x21 htb rate -1kbps ceil 12kbps "
                        "burst 30k prio 0 quantum 1536\n"),
            std::string::npos);
  EXPECT_NE(
      script.find("classid 1:0x22 htb rate 2kbps ceil 20kbps burst 20k prio 5 quantum 1536\n"),
      std::string::npos);
  // The queue text comes from the class, so client y gets the sfq given to web.
  EXPECT_NE(script.find("    $TC qdisc add dev $DEV parent 1:0x22 handle 0x22: sfq\n"),
            std::string::npos);
}

}  // namespace
