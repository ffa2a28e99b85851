/*
 * Runs short CSV texts through the reader and compares cells, starting lines and, for refused
 * texts, the fault's line, cell and message. Both tests are tables whose cases go through
 * read_all(), which drains a reader built by the caller, so that the caller can still ask that
 * reader how it ended.
 */
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct read_case {
  const char *label;
  std::string text;
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
};

std::vector<std::vector<std::string>> read_all(const std::string &text, std::vector<int> &lines,
                                               csv_reader &reader) {
  std::vector<std::vector<std::string>> out;
  csv_record r;
  while (reader.next(r)) {
    out.push_back(r.cells);
    lines.push_back(r.line);
  }
  (void)text;
  return out;
}

TEST(CsvReader, ReadsRfc4180) {
  const read_case cases[] = {
      {"plain LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CRLF, no final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"empty cells", ",\n,x,\n", {{"", ""}, {"", "x", ""}}, {1, 2}},
      {"quoted comma and doubled quote",
       "\"a,b\",\"say \"\"hi\"\"\"\n",
       {{"a,b", "say \"hi\""}},
       {1}},
      {"line ends inside quotes count as lines",
       "\"x\r\ny\",\"1\n2\"\nnext\n",
       {{"x\r\ny", "1\n2"}, {"next"}},
       {1, 4}},
      {"empty quoted cell", "\"\",a\n", {{"", "a"}}, {1}},
      {"byte-order mark skipped", "\xEF\xBB\xBFid,name\n", {{"id", "name"}}, {1}},
      {"blank lines skipped", "\n\r\na\n\n\nb\n", {{"a"}, {"b"}}, {3, 6}},
      {"blanks kept inside cells", " a , b \n", {{" a ", " b "}}, {1}},
      {"several addresses in one cell", "\"10.0.0.1, 10.0.0.2\"\n", {{"10.0.0.1, 10.0.0.2"}}, {1}},
  };
  for (const read_case &c : cases) {
    // The reader keeps only a view, so it is built on the case's own string, which outlives it.
    csv_reader reader(c.text);
    std::vector<int> lines;
    EXPECT_EQ(read_all(c.text, lines, reader), c.records) << c.label;
    EXPECT_EQ(lines, c.lines) << c.label;
    // next() returns false both at the end and at a fault; only failed() tells a finished text
    // from a refused one.
    EXPECT_FALSE(reader.failed()) << c.label;
  }
}

TEST(CsvReader, RefusesWhatItWouldHaveToGuess) {
  struct fault_case {
    const char *label;
    std::string text;
    int records_before;
    // The column counts cells, not characters: x,y"z on the second line faults at 2, 2. For a
    // quote never closed, the line is that of the opening quote, not of the text's end.
    int line, column;
    std::string message;
  };
  const fault_case cases[] = {
      {"quote inside an unquoted cell", "a,b\nx,y\"z\n", 1, 2, 2,
       "a quote inside an unquoted cell (quote the whole cell and double the quote)"},
      {"text after the closing quote", "\"a\"b,c\n", 0, 1, 1,
       "text after the closing quote of a cell"},
      {"quote never closed", "a\n\"b,\nc\n", 1, 2, 1,
       "quoted cell not closed before the end of the file"},
      {"lone carriage return", "a,b\rc\n", 0, 1, 2, "a carriage return without its line feed"},
  };
  for (const fault_case &c : cases) {
    csv_reader reader(c.text);
    std::vector<int> lines;
    EXPECT_EQ(static_cast<int>(read_all(c.text, lines, reader).size()), c.records_before)
        << c.label;
    // The checks below read fault(), which holds only its defaults unless the reader failed.
    ASSERT_TRUE(reader.failed()) << c.label;
    EXPECT_EQ(reader.fault().line, c.line) << c.label;
    EXPECT_EQ(reader.fault().column, c.column) << c.label;
    EXPECT_EQ(reader.fault().message, c.message) << c.label;
    csv_record r;
    EXPECT_FALSE(reader.next(r)) << c.label << ": a failed reader stays at its fault";
  }
}

}  // namespace
