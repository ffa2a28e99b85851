/*
 * Checks that the batch form and the script form of one configuration issue the same tc commands
 * in the same order. Both texts are rendered from the same lists; the script's is reduced to bare
 * commands by expanding its variables and dropping shell syntax, the batch's only has its white
 * space squeezed. The two lists are then compared element by element.
 */
#include "batch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "script.h"
#include "test_lists.h"
#include "written.h"

namespace {

// Words are joined by one blank with none at either end, so " a  b " becomes "a b".
std::string squeezed(const std::string &line) {
  std::istringstream words(line);
  std::string word, out;
  while (words >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not expanded
// again; `from` must not be empty.
void replace_all(std::string &text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The tc commands a script runs, as the shell would expand them, one per
// element with white space squeezed.
std::vector<std::string> commands_of_script(const std::string &script, const std::string &dev) {
  // These two must match, word for word, the start that the batch writes for a filter outside a
  // hash table.
  const std::string u32 = "filter add dev " + dev + " protocol ip parent 1:0 prio 1 u32";
  const std::string u32u = "filter add dev " + dev + " protocol ip parent ffff: prio 1 u32";
  std::vector<std::string> commands;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    line = squeezed(line);
    if (line.rfind("$TC ", 0) != 0) continue;
    line.erase(0, 4);
    replace_all(line, "${U32u}", u32u);
    replace_all(line, "${U32}", u32);
    replace_all(line, "$DEV", dev);
    replace_all(line, " >/dev/null 2>&1", "");
    // The line still has a word here: squeezed() leaves no trailing blank, so something follows
    // "$TC ".
    if (line.back() == ';') line.pop_back();
    commands.push_back(line);
  }
  return commands;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Batch : public testing::Test {
  // GoogleTest constructs the fixture anew for each test, so this exists before the body adds its
  // classes and clients.
  fresh_lists lists;
};

TEST_F(Batch, RunsTheScriptsCommandsInTheScriptsOrder) {
  default_bandwidth = 64;
  add_class("office", {1024, 2048, 0, 1});
  add_client({.name = "pc1", .dst = {"192.168.1.10/32 80,443"}, .upload = 128});
  add_client({.name = "pc2", .dst = {"192.168.1.20/32"}, .mark = 5});
  add_client({.name = "pc3", .src = {"10.0.0.5/32", "0.0.0.0/0 25", "10.0.0.6/32 7"}});
  add_class("empty", {8, 8, 0, 1});
  add_class("lab", {512, 512, 3, 2}, "sfq");
  add_client({.name = "m", .mark = 9});
  add_client({.name = "both",
              .dst = {"10.1.0.0/16 80", "0.0.0.0/0 53,54"},
              .src = {"10.2.0.0/16 1024", "0.0.0.0/0", "10.3.0.0 / 16"},
              .mark = 3});
  std::string script = written(shaping(output_request::form::script, false, false, "wan.100"));
  std::string batch = written(shaping(output_request::form::batch, false, false, "wan.100"));

  std::vector<std::string> batch_lines = lines_of(batch);
  std::vector<std::string> batch_commands;
  for (const std::string &line : batch_lines) {
    // An assertion that stops the test, since front() and back() below need a character.
    ASSERT_FALSE(line.empty());
    EXPECT_NE(line.front(), ' ') << line;
    EXPECT_NE(line.back(), ' ') << line;
    EXPECT_EQ(line.find('$'), std::string::npos) << line;
    batch_commands.push_back(squeezed(line));
  }
  EXPECT_EQ(batch_commands, commands_of_script(script, "wan.100"));
  // Two equally short lists would compare equal; the fixed count rules that out.
  EXPECT_EQ(batch_lines.size(), 37u);
}

}  // namespace
