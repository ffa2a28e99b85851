/*
 * Checks the option parser by running whole command lines through parse_args and comparing the
 * monitor_options that come back. Cases that should return use "/" or another existing path as the
 * configuration file, since the parser only asks whether it exists. Cases that end the process run
 * as death tests, in a child process, so the test program itself survives the exit. Splitting of
 * match strings and the file test are also called directly, without a command line.
 */
#include "options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class options : public ::testing::Test {
 protected:
  // Parses a command line that passes the start-up tests.
  static monitor_options parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, because inserting moves the strings.
    // The pointers in argv stay good until parse returns, and the result outlives them because
    // monitor_options holds its own strings.
    args.insert(args.begin(), "bandview");
    std::vector<char *> argv;
    for (std::string &a : args) {
      argv.push_back(a.data());
    }
    // argv ends with a null pointer as main's does; argc, taken from args, does not count it.
    argv.push_back(nullptr);
    return parse_args(static_cast<int>(args.size()), argv.data());
  }
};

TEST_F(options, Defaults) {
  const monitor_options o = parse({"-i", "eth0", "-f", "/"});
  EXPECT_EQ(o.interface, "eth0");
  EXPECT_EQ(o.config_file, "/");
  EXPECT_TRUE(o.match.empty());
  EXPECT_FALSE(o.filter_on());
  // Each flag adds 0 or 1, so one sum checks them together; below, a sum of 4 means that all four
  // are set.
  EXPECT_EQ(o.kbytes + o.one + o.only_classes + o.show_all + o.threshold, 0);
  EXPECT_TRUE(o.show_default);
  EXPECT_EQ(monitor_options{}.config_file, "/etc/qos.cfg");
}

TEST_F(options, EveryFlagLongAndShort) {
  const monitor_options l = parse({"--interface", "eth1", "--file", "/", "--kbytes", "--one",
                                   "--classes", "--all", "--nodefault", "--threshold", "12"});
  EXPECT_EQ(l.interface, "eth1");
  EXPECT_EQ(l.kbytes + l.one + l.only_classes + l.show_all, 4);
  EXPECT_FALSE(l.show_default);
  EXPECT_EQ(l.threshold, 12);
  // Arguments attached to their letter and bundled flags must give the same result as the long
  // forms.
  const monitor_options s = parse({"-i", "eth2", "-f/", "-k1caD", "-t7"});
  EXPECT_EQ(s.interface, "eth2");
  EXPECT_EQ(s.kbytes + s.one + s.only_classes + s.show_all, 4);
  EXPECT_FALSE(s.show_default);
  EXPECT_EQ(s.threshold, 7);
}

TEST_F(options, LaterInterfaceAndFileWin) {
  // The first file does not exist, yet parsing succeeds because only the last one is tested. The
  // stray word is no option and is ignored.
  const monitor_options o =
      parse({"-i", "a", "-f", "/nonexistent", "-i", "b", "-f", "/tmp", "stray"});
  EXPECT_EQ(o.interface, "b");
  EXPECT_EQ(o.config_file, "/tmp");
}

// The start-up tests come first and say what they find; a refused option
// still makes it a usage error.
TEST_F(options, UsageErrorsEndWithStatusOne) {
  // The first three lines pass the start-up tests and fail on the refused option, whose message
  // getopt_long writes to standard error. The last two fail the start-up tests, which write to
  // standard output, so their pattern is empty and matches whatever standard error holds.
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
    EXPECT_EXIT(parse(c.args), testing::ExitedWithCode(1), c.stderr_says) << c.args.back();
  }
}

TEST_F(options, ThresholdReadsLikeAtoi) {
  // The last two values lie beyond int and must come back as its limits.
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
    EXPECT_EQ(parse({"-i", "x", "-f", "/", "-t", c.arg}).threshold, c.value) << '"' << c.arg << '"';
  }
}

TEST_F(options, MatchSplitting) {
  using strings = std::vector<std::string>;
  // Only the first stored string can switch the filter off, so "NONE,web" leaves it off while
  // "web" followed by "NONE" leaves it on.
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
    monitor_options o;
    for (const char *a : c.args) {
      split_match_strings(o.match, a);
    }
    EXPECT_EQ(o.match, c.stored) << c.args[0];
    EXPECT_EQ(o.filter_on(), c.filter_on) << c.args[0];
  }
}

TEST_F(options, AtMostThirtyTwoMatchStrings) {
  // Forty pieces, s0 to s39, overfill the limit of 32, so s31 is the last one kept and the second
  // --match adds nothing.
  std::string forty;
  for (int i = 0; i < 40; i++) {
    forty += "s" + std::to_string(i) + ",";
  }
  const monitor_options o = parse({"-i", "x", "-f", "/", "-m", forty, "-m", "late"});
  ASSERT_EQ(o.match.size(), 32u);
  EXPECT_EQ(o.match[31], "s31");
}

TEST_F(options, LongArgumentsAreKeptWhole) {
  const std::string name(300, 'n');
  const monitor_options o = parse({"-i", name, "-f", "/", "-m", std::string(5000, 'm')});
  EXPECT_EQ(o.interface, name);
  EXPECT_EQ(o.match[0].size(), 5000u);
}

TEST_F(options, ConfigFileOnlyHasToExist) {
  // A directory passes, since the kind of file is not looked at.
  EXPECT_EQ(config_file_ok("/"), 1);
  EXPECT_EQ(config_file_ok("/nonexistent/qos.cfg"), 0);
}

TEST_F(options, MachineReadableOutputsAreLongOnly) {
  EXPECT_FALSE(parse({"-i", "eth0", "-f", "/"}).machine_output());
  const monitor_options o =
      parse({"-i", "eth0", "-f", "/", "--json", "--prometheus", "/tmp/bandview.prom", "--one"});
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.prometheus_file, "/tmp/bandview.prom");
  EXPECT_FALSE(o.prometheus_all);
  EXPECT_FALSE(o.upload);
  EXPECT_TRUE(o.one);
  EXPECT_TRUE(o.machine_output());
  // The longer name must not be taken for --prometheus with an argument. What turns machine output
  // on here is the file name, not --prometheus-all.
  const monitor_options all =
      parse({"-i", "eth0", "-f", "/", "--prometheus-all", "--prometheus", "/tmp/bandview.prom"});
  EXPECT_TRUE(all.prometheus_all);
  EXPECT_FALSE(all.json);
  EXPECT_TRUE(all.machine_output());
  EXPECT_TRUE(parse({"-i", "eth0", "-f", "/", "--upload"}).upload);
}

}  // namespace
