/*
 * Runs cells through the functions for names, comments, queue words and client ids, and compares
 * the results with tables or literals. The tests share no state, so they can run in any order.
 * Comment text is checked both ways, since comment_cell has to undo what comment_text writes.
 */
#include "names.h"

#include <gtest/gtest.h>

namespace {

TEST(Names, RewordsIntoTheBytesTheReaderTakes) {
  const std::pair<const char *, const char *> cases[] = {
      {"alice", "alice"},
      {"Jane Doe (b.)", "Jane-Doe-b"},
      {"  padded  ", "padded"},
      {"under_score-dash", "under_score-dash"},
      {"--x--", "x"},
      // A cell that would end the name and open statements of its own.
      {"x { bandwidth 1; }; client y", "x-bandwidth-1-client-y"},
      {"a;b\n}c", "a-b-c"},
      {"Jos\xc3\xa9 M\xc3\xbcller", "Jos-M-ller"},
      {"\xe5\xbc\xa0\xe4\xbc\x9f", ""},
      {"!!!", ""},
  };
  for (const auto &[cell, name] : cases) {
    EXPECT_EQ(reworded_name(cell), name) << cell;
    const std::string n = reworded_name(cell);
    // Cells such as "!!!" reword to nothing, and name_as_written refuses an empty name, so only
    // the others are asked.
    if (!n.empty()) {
      EXPECT_TRUE(name_as_written(n)) << cell;
    }
  }
  EXPECT_FALSE(name_as_written(""));
  EXPECT_FALSE(name_as_written("a b"));
}

TEST(Names, KnowsTheDefaultKeywordInAnyCase) {
  EXPECT_TRUE(is_default_keyword("default"));
  EXPECT_TRUE(is_default_keyword("DeFault"));
  EXPECT_FALSE(is_default_keyword("defaults"));
  EXPECT_FALSE(is_default_keyword("default-1"));
}

TEST(Names, KeepsACommentOnOneLine) {
  EXPECT_EQ(comment_text("Jane \"J\" Doe"), "Jane \"J\" Doe");
  EXPECT_EQ(comment_text("a\nclass x {\r\n"), "a\\nclass x {\\r\\n");
  // The length is given because the cell holds a NUL, at which a plain literal would end: 3 + 1 +
  // 4 + 1 + 1 bytes make 10.
  EXPECT_EQ(comment_text(std::string("nul\0bell\a\\", 10)), "nul\\x00bell\\x07\\\\");
  EXPECT_EQ(comment_text("Jos\xc3\xa9"), "Jos\xc3\xa9");
  EXPECT_EQ(comment_text(std::string(600, 'x')), std::string(512, 'x') + "...");
}

TEST(Names, ReadsACommentBackIntoItsCell) {
  // 256 bytes stay under longest_comment_cell; a cell that was cut could not come back.
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  // The second cell holds a backslash and an n, not a line feed, and must come back as those two
  // bytes.
  for (const std::string &cell :
       {every_byte, std::string("a\\nb \\x41 \\"), std::string("Doe, \"J\": x\n")}) {
    EXPECT_EQ(comment_cell(comment_text(cell)), cell);
  }
  // Text no import wrote stays as it is.
  EXPECT_EQ(comment_cell("a \\q \\x4 \\"), "a \\q \\x4 \\");
}

TEST(Names, TakesQueWordsAndNothingElse) {
  const std::pair<const char *, const char *> cases[] = {
      {"cake", "cake"},
      {"  fq_codel   target 5ms\tinterval 100ms ", "fq_codel target 5ms interval 100ms"},
      {"pfifo limit 100", "pfifo limit 100"},
      {"cake; reboot", ""},
      {"cake $(reboot)", ""},
      {"cake\nclient x", ""},
      {"fq_codel/cake", ""},
      {"", ""},
  };
  for (const auto &[cell, words] : cases) EXPECT_EQ(que_words(cell), words) << cell;
}

TEST(Names, ReadsAClientIdAsAPlainDecimal) {
  const std::pair<const char *, std::int64_t> cases[] = {
      {"42", 42},
      {" 42 ", 42},
      {"0", 0},  // a decimal, out of any id's range
      {"2147483648", 2147483648},
      {"99999999999999999999999", 2147483648},  // past any id, too large alike
      {"0042", -1},                             // would come back as 42
      {"+42", -1},
      {"4 2", -1},
      {"C-42", -1},
      {"", -1},
  };
  for (const auto &[cell, id] : cases) {
    // Past the largest id only "larger" is promised, so 2147483648 in the table marks such a cell
    // and is not compared exactly.
    if (id > 2147483647) {
      EXPECT_GT(client_id(cell), 2147483647) << cell;
    } else {
      EXPECT_EQ(client_id(cell), id) << cell;
    }
  }
}

}  // namespace
