/*
 * Checks the JSON reader from text to values or to its first fault, and the spelling out of
 * exponents. Faults are compared by message, line and column together, so a change in where the
 * parser's cursor stops shows up here even when the text is still refused.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Json, ReadsValuesWithTheirPlaces) {
  json_value v;
  json_fault f;
  // The byte-order mark must not shift columns, and "\r\n" must count as one line. The second key
  // mixes a two-byte character with a surrogate pair.
  ASSERT_TRUE(
      read_json("\xEF\xBB\xBF{\"a\": [1, -2.5e3, true, null],\r\n \"b\\u00e9\\ud83d\\ude00\": "
                "{\"c\": \"x\\\"\\\\\\/\\n\"}}",
                v, f))
      << f.message;
  ASSERT_EQ(v.what, json_value::kind::object);
  ASSERT_EQ(v.members.size(), 2u);
  const json_value &a = v.members[0].value;
  ASSERT_EQ(a.elements.size(), 4u);
  EXPECT_EQ(a.elements[1].what, json_value::kind::number);
  EXPECT_EQ(a.elements[1].text, "-2.5e3") << "a number keeps its text";
  EXPECT_EQ(a.elements[2].text, "true");
  EXPECT_EQ(a.elements[3].what, json_value::kind::null);
  EXPECT_EQ(v.members[1].key, "b\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v.members[1].line, 2);
  EXPECT_EQ(v.members[1].column, 2);
  EXPECT_EQ(v.members[1].value.members[0].value.text, "x\"\\/\n");
  EXPECT_EQ(v.members[1].value.members[0].value.column, 31);
}

TEST(Json, NamesTheFirstFaultAtItsPlace) {
  struct fault_case {
    const char *text;
    int line, column;
    const char *message;
  };
  // Faults found after an escape's digits are placed behind them, so both lone surrogates give
  // column 8. A wrong escape letter is placed at its backslash.
  const fault_case cases[] = {
      {"", 1, 1, "the text ends where a value should be"},
      {"{\"a\": 1,}", 1, 9, "a member's name must be a string in double quotes"},
      {"[1, 2,\n]", 2, 1, "not a JSON value"},
      {"{\"a\" 1}", 1, 6, "a ':' must follow a member's name"},
      {"{\"a\": 1 \"b\": 2}", 1, 9, "a ',' or '}' must follow a member of an object"},
      {"[1 2]", 1, 4, "a ',' or ']' must follow an element of an array"},
      {"// c\n{}", 1, 1, "not a JSON value"},
      {"{} {}", 1, 4, "text after the JSON value"},
      {"01", 1, 2, "text after the JSON value"},
      {"1.", 1, 3, "a digit must follow the decimal point"},
      {"1e", 1, 3, "a digit must follow the exponent's e"},
      {"+1", 1, 1, "not a JSON value"},
      {"tru", 1, 1, "not a JSON value"},
      {"\"a\tb\"", 1, 3, "a control character inside a string (write it as an escape)"},
      {"\"\\x41\"", 1, 2, "an escape JSON does not have"},
      {"\"\\u12g4\"", 1, 6, "\\u needs four hex digits"},
      {"\"\\ud83d\"", 1, 8, "a high surrogate without its low one"},
      {"\"\\ude00\"", 1, 8, "a low surrogate without its high one"},
      {"\"\xff\"", 1, 2, "a byte that is not UTF-8"},
      {"\"open", 1, 6, "a string not closed before the end of the text"},
  };
  for (const fault_case &c : cases) {
    json_value v;
    json_fault f;
    EXPECT_FALSE(read_json(c.text, v, f)) << c.text;
    EXPECT_EQ(f.message, c.message) << c.text;
    EXPECT_EQ(f.line, c.line) << c.text;
    EXPECT_EQ(f.column, c.column) << c.text;
  }
  json_value v;
  json_fault f;
  // Exactly at the limit and one past it.
  EXPECT_TRUE(read_json(std::string(64, '[') + std::string(64, ']'), v, f));
  EXPECT_FALSE(read_json(std::string(65, '[') + std::string(65, ']'), v, f));
  EXPECT_EQ(f.message, "nested deeper than 64 levels");
}

TEST(Json, SpellsOutAnExponentDigitForDigit) {
  // These cover a point moved past the last digit, before the first and between two, with zeros
  // dropped from the front. 1e999 comes back unchanged, as too large to spell out.
  const std::pair<const char *, const char *> cases[] = {
      {"2.5e3", "2500"},  {"25e-1", "2.5"}, {"1E+2", "100"},   {"7e-4", "0.0007"},
      {"0.1e3", "100"},   {"12", "12"},     {"-1.5e1", "-15"}, {"123e-2", "1.23"},
      {"1e999", "1e999"}, {"5e0", "5"},     {"0.07e1", "0.7"},
  };
  for (const auto &[number, plain] : cases) EXPECT_EQ(json_plain_number(number), plain) << number;
}

}  // namespace
