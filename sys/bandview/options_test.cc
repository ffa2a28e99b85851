/*
 * Runs whole command lines through parse_args and checks the globals it leaves behind, with tables
 * for the exits, the threshold and the match strings. The options live in globals, so
 * reset_options separates command lines that must not see each other's flags. Command lines that
 * end the process are run as death tests. Most others name "/" or another existing path as the
 * config file, since it only has to exist.
 */
#include "options.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "outputs.h"
#include "test_config.h"

namespace {

class options : public test_config::monitor_test {
 protected:
  // Parses a command line that passes the start-up tests.
  void parse(std::vector<std::string> args) {
    // getopt_long treats argv[0] as the program name and starts reading after it. The insertion
    // has to come before the pointers are taken, because it may move the strings.
    args.insert(args.begin(), "bandview");
    std::vector<char *> argv;
    for (std::string &a : args) {
      argv.push_back(a.data());
    }
    // The null pointer ends argv as it does for main and is not counted in argc.
    argv.push_back(nullptr);
    parse_args(static_cast<int>(args.size()), argv.data());
  }
  // Returns just the counted slots, so the "NONE" placeholder does not show up when nothing was
  // stored.
  std::vector<std::string> stored() const {
    return {match_str.begin(), match_str.begin() + match_strings_nr};
  }
};

TEST_F(options, Defaults) {
  parse({"-i", "eth0", "-f", "/"});
  EXPECT_EQ(interface_name, "eth0");
  EXPECT_EQ(match_str[0], "NONE");
  EXPECT_EQ(match_strings_nr, 0);
  EXPECT_EQ(kbytes + one + only_classes + show_all + threshold, 0);
  EXPECT_EQ(show_default, 1);
}

TEST_F(options, EveryFlagLongAndShort) {
  parse({"--interface", "eth1", "--file", "/", "--kbytes", "--one", "--classes", "--all",
         "--nodefault", "--threshold", "12"});
  EXPECT_EQ(interface_name, "eth1");
  // Each of these flags is 0 or 1, so a sum of 4 means that all four are set.
  EXPECT_EQ(kbytes + one + only_classes + show_all, 4);
  EXPECT_EQ(show_default, 0);
  EXPECT_EQ(threshold, 12);
  // Without this the flags set by the long options would still stand, and the short ones would
  // pass without being read.
  reset_options();
  // Covers the compact forms too: an argument joined to its option, and five flags behind one
  // dash.
  parse({"-i", "eth2", "-f/", "-k1caD", "-t7"});
  EXPECT_EQ(interface_name, "eth2");
  EXPECT_EQ(kbytes + one + only_classes + show_all, 4);
  EXPECT_EQ(show_default, 0);
  EXPECT_EQ(threshold, 7);
}

TEST_F(options, LaterInterfaceAndFileWin) {
  // The first path does not exist, yet parsing succeeds because the test sees the last one. The
  // stray word is no option and is passed over.
  parse({"-i", "a", "-f", "/nonexistent", "-i", "b", "-f", "/tmp", "stray"});
  EXPECT_EQ(interface_name, "b");
  EXPECT_EQ(cfg_file, "/tmp");
}

// The start-up tests come first and say what they find; a refused option
// still makes it a usage error.
TEST_F(options, UsageErrorsEndWithStatusOne) {
  const struct {
    std::vector<std::string> args;
    const char *stderr_says;
  } cases[] = {
      {{"-i", "a", "-f", "/", "-x"}, "invalid option -- 'x'"},
      {{"-i", "a", "-f", "/", "--bogus"}, "unrecognized option '--bogus'"},
      {{"-i", "a", "-f", "/", "-t"}, "option requires an argument -- 't'"},
      {{"-f", "/"}, ""},
      {{"-i", "a", "-f", "/nonexistent"}, ""},
  };
  for (const auto &c : cases) {
    // The child process takes the exit, so the globals of this process stay untouched and no reset
    // is needed between cases. The pattern is matched against standard error, where getopt_long
    // complains; start_up_error writes to standard output.
    EXPECT_EXIT(parse(c.args), testing::ExitedWithCode(1), c.stderr_says) << c.args.back();
  }
}

TEST_F(options, ThresholdReadsLikeAtoi) {
  // The last two arguments lie beyond int and must land on its limits. The lowest is written as a
  // subtraction because 2147483648 does not fit in an int.
  const struct {
    const char *arg;
    int value;
  } cases[] = {{"abc", 0},
               {"12abc", 12},
               {"  -5", -5},
               {"+8", 8},
               {"", 0},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto &c : cases) {
    reset_options();
    // A separate word after -t is taken as its argument even if it begins with a dash, so
    // -99999999999 arrives as a number.
    parse({"-i", "x", "-f", "/", "-t", c.arg});
    EXPECT_EQ(threshold, c.value) << '"' << c.arg << '"';
  }
}

TEST_F(options, MatchSplitting) {
  using strings = std::vector<std::string>;
  // The filter depends on slot 0 alone: "NONE" first turns it off even with "web" behind it, while
  // "NONE" in second place is an ordinary string.
  const struct {
    std::vector<const char *> args;
    strings stored;
    bool filter_on;
  } cases[] = {
      {{"web"}, {"web"}, true},
      {{"NONE"}, {"NONE"}, false},
      {{"NONE,web"}, {"NONE", "web"}, false},
      {{"web", "NONE"}, {"web", "NONE"}, true},
      {{",,web;;mail;"}, {"web", "mail"}, true},
      {{"web", "mail"}, {"web", "mail"}, true},
      {{""}, {}, false},
      {{";,;"}, {}, false},
  };
  for (const auto &c : cases) {
    reset_options();
    for (const char *a : c.args) {
      // Several arguments in one case stand for several --match options, whose pieces must add up.
      split_match_strings(a);
    }
    EXPECT_EQ(stored(), c.stored) << c.args[0];
    EXPECT_EQ(match_str[0] != "NONE", c.filter_on) << c.args[0];
  }
}

TEST_F(options, AtMostThirtyTwoMatchStrings) {
  std::string forty;
  for (int i = 0; i < 40; i++) {
    forty += "s" + std::to_string(i) + ",";
  }
  // The pieces s0 to s31 fill the 32 slots; s32 to s39 and the later option's string are dropped.
  parse({"-i", "x", "-f", "/", "-m", forty, "-m", "late"});
  ASSERT_EQ(match_strings_nr, 32);
  EXPECT_EQ(match_str[31], "s31");
}

TEST_F(options, LongArgumentsAreKeptWhole) {
  // Far longer than a Linux interface name can be: the parser itself sets no limit on length.
  const std::string name(300, 'n');
  parse({"-i", name, "-f", "/", "-m", std::string(5000, 'm')});
  EXPECT_EQ(interface_name, name);
  EXPECT_EQ(match_str[0].size(), 5000u);
}

TEST_F(options, ConfigFileOnlyHasToExist) {
  EXPECT_EQ(config_file_ok("/"), 1);
  EXPECT_EQ(config_file_ok("/nonexistent/qos.cfg"), 0);
}

TEST_F(options, MachineReadableOutputsAreLongOnly) {
  parse({"-i", "eth0", "-f", "/"});
  EXPECT_FALSE(machine_output());
  // No reset is needed before this, since the first command line set no flag.
  parse({"-i", "eth0", "-f", "/", "--json", "--prometheus", "/tmp/bandview.prom", "--one"});
  EXPECT_EQ(json_output, 1);
  EXPECT_EQ(prometheus_file, "/tmp/bandview.prom");
  EXPECT_EQ(prometheus_all, 0);
  EXPECT_EQ(one, 1);
  EXPECT_TRUE(machine_output());
  reset_options();
  EXPECT_FALSE(machine_output());
  parse({"-i", "eth0", "-f", "/", "--prometheus-all", "--prometheus", "/tmp/bandview.prom"});
  EXPECT_EQ(prometheus_all, 1);
  reset_options();
  EXPECT_EQ(prometheus_all, 0);
}

}  // namespace
