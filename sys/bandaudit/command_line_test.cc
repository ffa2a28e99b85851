/*
 * Checks which form a command line gives and what is read from it. PicksTheForm runs rows of
 * arguments through parse_command_line and compares form, path and addresses; the later tests look
 * at CHECK, its options and the texts left in `problem`. Both put a program name in front and a
 * null pointer behind, so that the parser gets an argv laid out as main's is.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using form = audit_request::form;

// `cfg_file` is null where the form leaves the path unset, and `addresses` is empty except for a
// lookup.
struct command_case {
  std::vector<const char *> args;  // after the program name
  form what;
  const char *cfg_file;
  std::vector<std::string> addresses;
};

void PrintTo(const command_case &c, std::ostream *os) {
  *os << "bandaudit";
  for (const char *a : c.args) *os << ' ' << a;
}

class CommandLine : public testing::TestWithParam<command_case> {};

TEST_P(CommandLine, PicksTheForm) {
  const command_case &c = GetParam();
  std::vector<char *> argv{const_cast<char *>("bandaudit")};
  for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);

  const audit_request r = parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
  EXPECT_EQ(r.what, c.what);
  if (c.cfg_file)
    EXPECT_STREQ(r.cfg_file, c.cfg_file);
  else
    EXPECT_EQ(r.cfg_file, nullptr);
  // The span points into the local argv; copying it to strings makes the comparison one of text,
  // not of pointers.
  EXPECT_EQ(std::vector<std::string>(r.addresses.begin(), r.addresses.end()), c.addresses);
}

// The rows sit at the borders between the forms. A single FINDIP is a path; FINDIP with one more
// argument has no room for both an address and a path, so it falls to usage; in the last row the
// first FINDIP is the keyword, the second an address and the third the path.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLine,
    testing::Values(
        command_case{{}, form::usage, nullptr, {}},
        command_case{{"a.cfg"}, form::summary, "a.cfg", {}},
        command_case{{"FINDIP"}, form::summary, "FINDIP", {}},
        command_case{{"FINDIP", "a.cfg"}, form::usage, nullptr, {}},
        command_case{{"10.0.0.1", "a.cfg"}, form::usage, nullptr, {}},
        command_case{{"find", "10.0.0.1", "a.cfg"}, form::usage, nullptr, {}},
        command_case{{"findip", "10.0.0.1", "a.cfg"}, form::lookup, "a.cfg", {"10.0.0.1"}},
        command_case{{"FindIP", "1.1.1.1", "x", "2.2.2.2", "a.cfg"},
                     form::lookup,
                     "a.cfg",
                     {"1.1.1.1", "x", "2.2.2.2"}},
        command_case{{"FINDIP", "FINDIP", "FINDIP"}, form::lookup, "FINDIP", {"FINDIP"}}));

// Never a path, wherever it stands.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, CommandLine,
    testing::Values(command_case{{"--help"}, form::help, nullptr, {}},
                    command_case{{"--version"}, form::version, nullptr, {}},
                    command_case{{"FINDIP", "10.0.0.1", "--help"}, form::help, nullptr, {}},
                    command_case{{"FINDIP", "--version", "a.cfg"}, form::version, nullptr, {}},
                    command_case{{"a.cfg", "--version", "--help"}, form::version, nullptr, {}},
                    command_case{{"-h"}, form::summary, "-h", {}},
                    command_case{{"--HELP"}, form::summary, "--HELP", {}}));

}  // namespace

namespace {

// The result can be used after argv is gone because cfg_file points at the caller's string
// literals. `addresses` would point into the local vector, so a test that reads it has to keep its
// own argv, as PicksTheForm does.
audit_request parse(std::vector<const char *> args) {
  std::vector<char *> argv{const_cast<char *>("bandaudit")};
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// Both spellings of a value are tried, separate and after '='. An option that is not given stays
// unset.
TEST(CheckCommandLine, TakesOptionsBeforeThePath) {
  const audit_request r = parse({"check", "--rate", "2048", "--limit=4096", "--strict", "a.cfg"});
  EXPECT_EQ(r.what, audit_request::form::check);
  EXPECT_EQ(r.problem, "");
  EXPECT_STREQ(r.check.cfg_file, "a.cfg");
  EXPECT_EQ(r.check.limits.rate, 2048);
  EXPECT_EQ(r.check.limits.limit, 4096);
  EXPECT_TRUE(r.check.strict);

  const audit_request plain = parse({"CHECK", "a.cfg"});
  EXPECT_EQ(plain.what, audit_request::form::check);
  EXPECT_FALSE(plain.check.limits.rate);
  EXPECT_FALSE(plain.check.strict);
  // A lone CHECK is a path, as a lone FINDIP is.
  EXPECT_EQ(parse({"CHECK"}).what, audit_request::form::summary);
}

TEST(CheckCommandLine, SaysWhatIsWrong) {
  EXPECT_EQ(parse({"CHECK", "--rate", "10mbit", "a.cfg"}).problem,
            "--rate wants a rate in kbit/s, not '10mbit'");
  EXPECT_EQ(parse({"CHECK", "--speed", "a.cfg"}).problem, "unknown option '--speed'");
  EXPECT_EQ(parse({"CHECK", "a.cfg", "--strict"}).problem, "the configuration file comes last");
  // --rate with nothing after it but the path takes no value.
  EXPECT_EQ(parse({"CHECK", "--rate", "a.cfg"}).problem, "--rate wants a rate in kbit/s");
  // CHECK has no JSON form: refused, not dropped. What else is wrong with
  // the line is said first.
  EXPECT_EQ(parse({"--json", "CHECK", "a.cfg"}).problem,
            "--json is for the summary and FINDIP, not CHECK");
  // Two things are wrong here; the --json text is set only when `problem` is still empty.
  EXPECT_EQ(parse({"--json", "CHECK", "--speed", "a.cfg"}).problem, "unknown option '--speed'");
}

}  // namespace
