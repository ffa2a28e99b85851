// The shared rules (comments, whitespace, the catch-all), line counting and
// the fixed buffer's limit.
#include <gtest/gtest.h>

#include <string>

#include "reader_test_support.h"

namespace {

const std::string valid_class = "class c { bandwidth 1; limit 2; burst 3; priority 4; };\n";

class SharedRuleTest : public testing::TestWithParam<scan_case> {};

TEST_P(SharedRuleTest, OutputAndLists) { expect_scan(GetParam()); }

using namespace std::string_literals;

// The comment rules pinned here are narrow. A hash or line comment needs its final newline, and a
// hash comment may not hold a double quote. A block comment stays on one line but runs to the last
// close there, so the class between two of them vanishes without a message; the case with comments
// between tokens therefore puts at most one block comment on a line. Texts with NUL bytes need the
// s suffix, because a plain literal converted to std::string would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Comments, SharedRuleTest,
    testing::Values(
        scan_case{"empty file", "", "", no_default},
        scan_case{"only comments and whitespace", "// a\n# b\n/* c */\n\t \n/* d */ // e\n", "",
                  no_default},
        scan_case{"hash comment without final newline", valid_class + "\n# last", unknown(3),
                  no_default + class_c},
        scan_case{"hash comment with final newline", valid_class + "\n# last\n", "",
                  no_default + class_c},
        scan_case{"line comment without final newline", valid_class + "// last", unknown(2),
                  no_default + class_c},
        scan_case{"hash comment with a double quote", valid_class + "# say \"hi\"\n", unknown(2),
                  no_default + class_c},
        scan_case{"block comments run to the last close on the line",
                  "/* a */ class c { bandwidth 1; limit 2; burst 3; priority 4; }; /* b */\n", "",
                  no_default},
        scan_case{"block comment does not span lines", valid_class + "\n/* one\ntwo */", unknown(3),
                  no_default + class_c},
        scan_case{"comments between any two tokens",
                  "class/**/c# x\n{bandwidth // y\n1;limit 2;burst 3;priority 4;/* z */};", "",
                  no_default + class_c},
        scan_case{"NUL byte inside a comment", "// a\0b\n/* \0 */\n#\0\n"s + valid_class, "",
                  no_default + class_c},
        scan_case{"NUL byte outside a comment", valid_class + "\n\0"s, unknown(3),
                  no_default + class_c},
        scan_case{"NUL byte inside a name", "class a\0b {"s, unknown(1),
                  no_default +
                      "class [a] bandwidth 0 limit 0 burst 0 priority 0 que [pfifo limit 5]\n"}));

INSTANTIATE_TEST_SUITE_P(
    Lines, SharedRuleTest,
    testing::Values(
        scan_case{
            "carriage return line ends", "class c {\r\nbandwidth 1;\r\n", unknown(1),
            no_default + "class [c] bandwidth 0 limit 0 burst 0 priority 0 que [pfifo limit 5]\n"},
        scan_case{"carriage return inside a comment", "// dos\r\n" + valid_class, "",
                  no_default + class_c},
        scan_case{"form feed and vertical tab are no whitespace", "\f", unknown(1), no_default},
        scan_case{"vertical tab", "\n\v", unknown(2), no_default},
        scan_case{
            "line 7 after comments and empty lines",
            "// one\n\n# three\n/* four */\n\n\t\nclass c { bandwidth 1; bandwidth 2; };",
            "Error at line 7 (Duplicate bandwidth).\n ",
            no_default + "class [c] bandwidth 1 limit 0 burst 0 priority 0 que [pfifo limit 5]\n"},
        scan_case{"binary garbage",
                  "\x7f"
                  "ELF\x02\x01\x01\0\0\0"s,
                  unknown(1), no_default},
        scan_case{"high bytes in a name", "class caf\xc3\xa9 {", unknown(1),
                  no_default +
                      "class [caf] bandwidth 0 limit 0 burst 0 priority 0 que [pfifo limit 5]\n"},
        scan_case{"only the first error is reported", "}\n}\n", unknown(1), no_default}));

// The buffer holds 16384 bytes and never grows: a match, with what the
// scanner reads past it looking for a longer one, may reach 16382 bytes.
struct limit_case {
  const char *label;
  // Only the critical match is counted, not the text around it, so a generator subtracts the fixed
  // characters that belong to the match.
  std::string (*make)(int length);  // a file whose critical match is `length` bytes
};

void PrintTo(const limit_case &c, std::ostream *os) { *os << c.label; }

class BufferLimitTest : public testing::TestWithParam<limit_case> {};

// Tries both sides of the limit, one byte apart. For the text that fits, only the absence of a
// fatal condition is checked, since some generators leave a class unfinished and are not meant as
// clean configurations.
TEST_P(BufferLimitTest, FatalFrom16383) {
  read_outcome fits = read_text(GetParam().make(16382));
  EXPECT_EQ(fits.fatal, "");
  read_outcome over = read_text(GetParam().make(16383));
  EXPECT_EQ(over.status, 2);
  EXPECT_NE(over.fatal.find(": line 1: text too long to scan (over 16382 characters)"),
            std::string::npos)
      << over.fatal;
}

// Worked out for n = 16382: the line comment has 16379 fillers beside its two slashes and newline,
// the hash comment 16380, the block comment 16378 between its four delimiter characters, the entry
// 16374 digits after the eight characters of the address and slash, and the class close 16380
// blanks between brace and semicolon. The newline after the block comment is outside the match.
INSTANTIATE_TEST_SUITE_P(
    Matches, BufferLimitTest,
    testing::Values(
        limit_case{"newlines", [](int n) { return std::string(n, '\n'); }},
        limit_case{"blanks before a class",
                   [](int n) { return std::string(n, ' ') + valid_class; }},
        limit_case{"class name", [](int n) { return "class " + std::string(n, 'a') + " {"; }},
        limit_case{"name at the end of the file",
                   [](int n) { return "class " + std::string(n, 'a'); }},
        limit_case{"line comment with its newline",
                   [](int n) { return "//" + std::string(n - 3, 'x') + "\n" + valid_class; }},
        limit_case{"hash comment with its newline",
                   [](int n) { return "#" + std::string(n - 2, 'x') + "\n" + valid_class; }},
        limit_case{"block comment",
                   [](int n) { return "/*" + std::string(n - 4, 'x') + "*/\n" + valid_class; }},
        limit_case{"entry",
                   [](int n) {
                     return "class c { client k { dst { 1.2.3.4/" + std::string(n - 8, '5') + ";";
                   }},
        limit_case{"class close",
                   [](int n) { return "class c {}" + std::string(n - 2, ' ') + ";"; }}));

TEST(BufferLimit, LineCountedBeforeALongMatch) {
  read_outcome got = read_text("\n\n" + valid_class + "class " + std::string(20000, 'n'));
  EXPECT_EQ(got.status, 2);
  EXPECT_NE(got.fatal.find(": line 4: text too long"), std::string::npos) << got.fatal;
  EXPECT_EQ(got.lists, no_default + class_c);
}

// The name, 1048576 bytes long, never completes a match, so no class may be opened for it.
TEST(BufferLimit, MegabyteName) {
  read_outcome got = read_text("class " + std::string(1 << 20, 'x') + " {};");
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.lists, no_default);
}

TEST(BufferLimit, LongLinesOfShortTokens) {
  // Only one match at a time must fit, not a line.
  std::string text =
      "class c { bandwidth 1; limit 2; burst 3; priority 4; client k {"
      " bandwidth 1; limit 2; burst 3; priority 4; dst {";
  // Each entry adds 13 bytes, so the single line grows by 65000, about four times the buffer,
  // while every token stays short.
  for (int i = 0; i < 5000; ++i) text += " 10.0.0.1/32;";
  read_outcome got = read_text(text + " }; }; };");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.output, "");
}

}  // namespace
