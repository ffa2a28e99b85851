#include "text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each spelling once, and a byte marked for a C escape that has none.
TEST(text_escape, EachByteAsItsRuleSays) {
  const auto rule = [](unsigned char c) {
    switch (c) {
      case 'q':
        return shown_byte::backslashed;
      case '\t':
      case '\n':
      case '\r':
      case 0x01:
        return shown_byte::named;
      case 0xff:
      case 0x00:
        return shown_byte::hex;
      default:
        return shown_byte::itself;
    }
  };
  std::string out = ">";
  append_escaped(out, std::string("aq\t\n\r\x01\xff", 7) + std::string(1, '\0'), rule);
  EXPECT_EQ(out, ">a\\q\\t\\n\\r\\x01\\xff\\x00");
}

TEST(text_escape, JsonStringsFitTheirRoom) {
  const std::string worst(5, '\x7f');
  std::string out = "x";
  append_json_string(out, worst);
  EXPECT_EQ(out, "x\"\\u007f\\u007f\\u007f\\u007f\\u007f\"");
  EXPECT_EQ(out.size() - 1, json_string_room(worst.size()));
  // Stray bytes take less than a control character.
  const std::string stray(5, '\xff');
  out.clear();
  append_json_string(out, stray);
  EXPECT_EQ(out, "\"\\\\xff\\\\xff\\\\xff\\\\xff\\\\xff\"");
  EXPECT_LT(out.size(), json_string_room(stray.size()));
}

}  // namespace
