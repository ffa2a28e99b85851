#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using form = audit_request::form;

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
  EXPECT_EQ(std::vector<std::string>(r.addresses.begin(), r.addresses.end()), c.addresses);
}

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

}  // namespace
