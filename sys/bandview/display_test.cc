/*
 * Checks the monitor's screens as exact text, column widths included. Each test builds the global
 * lists with test_config, sets its own options, and either feeds traffic through the crediting
 * code with steady() or writes a history directly. Drawing is not free of effects: it sets and
 * counts down the clients' hold-down, so the number and order of screens drawn matter.
 */
#include "display.h"

#include <string>

#include "test_config.h"

namespace {

using test_config::add_class;
using test_config::nth_class;
using test_config::nth_client;

// Polls `ticks` times from the first tick with steady traffic on the class
// id of `minor`, through the crediting itself.
void steady(int minor, int ticks, std::uint64_t bytes_per_tick, std::uint32_t packets_per_tick) {
  // The index is built here, so a test adds its classes before calling this.
  index_classes_list();
  counter = 0;
  first = 0;
  for (int t = 1; t <= ticks; t++) {
    // The figures are running totals: 3000 bytes a tick gives 4000, 7000, 10000, so successive
    // polls differ by the same amount.
    update_classes_list(1, minor, 1000 + t * bytes_per_tick, 5 + t * packets_per_tick);
    first = 1;
    // Runs from 0 to 8 and wraps, so a run of 12 ticks passes the end once.
    counter = (counter + 1) % 9;
  }
}

class display : public test_config::monitor_test {
 protected:
  // Every call draws a new screen, and so uses up one step of a held client's `ttl`.
  std::string screen() {
    std::string s;
    puts_qs(s, options);
    return s;
  }
  monitor_options options;
  // The screen without its leading clear.
  std::string lines() { return screen().substr(6); }
};

TEST_F(display, ScreenLayout) {
  add_class("office", {{"boss", 128, 256}, {"staff", 64, 256}}, 256, 512);
  add_class("servers", {}, 128, 384);
  set_default_bandwidth(64);
  options.show_all = true;
  // 0x21 is the first client, boss; the zero on the office line shows that a client's traffic is
  // not added to its class's own record.
  steady(0x21, 12, 3000, 30);
  EXPECT_EQ(screen(),
            "\33[H\33[J"
            "office                                    0.00       0       256       512\n"
            "  boss                                   70.31      30       128       256\n"
            "  staff                                   0.00       0        64       256\n"
            "servers                                   0.00       0       128       384\n"
            " _DEFAULT_                                0.00       0        64        64\n");
}

// The rate is the sum of the samples over 1152, or over 9216 in kbytes. After 12 ticks the samples
// add up to 81000: 81000 / 1152 = 70.31 and 81000 / 9216 = 8.79. After 3 ticks they reach only
// 18000, hence 15.63.
TEST_F(display, RatesAndPacketsOverTheHistory) {
  const struct {
    int ticks;
    bool in_kbytes;
    const char *line;
  } cases[] = {
      {3, false, "c                                        15.63       0         0         0\n"},
      {12, false, "c                                        70.31      30         0         0\n"},
      {12, true, "c                                         8.79      30         0         0\n"},
  };
  add_class("c");
  options.show_default = false;
  for (const auto &c : cases) {
    // Clears what the previous case left, or its samples would raise the next case's sum.
    nth_class(0)->qs = {};
    steady(0x20, c.ticks, 3000, 30);
    options.kbytes = c.in_kbytes;
    EXPECT_EQ(lines(), c.line) << c.ticks << " ticks";
  }
}

TEST_F(display, PacketSumTruncatesEachPartialSum) {
  _bandview qs{};
  qs.pps[0] = 1;
  qs.pps[1] = 1;
  qs.pps[2] = 2;
  // 1 + 1 + 2 = 4, and 4 / 3 drops its fraction.
  EXPECT_EQ(shown_packets(qs), 1u);
  // Three samples of 2^32 - 1 (2^32 in single precision) must not overflow.
  qs.pps[0] = qs.pps[1] = qs.pps[2] = 4294967295.0f;
  // The sum is three times 2^32, whose mean of 2^32 is one more than 32 bits hold, so the largest
  // value is shown.
  EXPECT_EQ(shown_packets(qs), 4294967295u);
}

TEST_F(display, LongNamesAreWrittenWhole) {
  const std::string name(40, 'x');
  // The client's name has 29 characters, one more than its column; the widths pad but do not cut,
  // so the figures move right instead.
  add_class(name.c_str(), {{"a-client-name-of-thirty-chars"}});
  options.show_all = true;
  options.show_default = false;
  EXPECT_EQ(lines(),
            name + "            0.00       0         0         0\n" +
                "  a-client-name-of-thirty-chars            0.00       0         0         0\n");
}

TEST_F(display, ThresholdAndHoldDown) {
  add_class("c", {{"busy"}, {"idle"}, {"edge"}});
  options.show_default = false;
  options.threshold = 10;
  steady(0x21, 12, 3000, 0);                // 70.31
  nth_client(0, 2)->qs.bps[0] = 10 * 1152;  // exactly 10.00: not above
  const std::string busy =
      "  busy                                   70.31       0         0         0\n";
  const std::string cls =
      "c                                         0.00       0         0         0\n";
  // This screen sets busy's `ttl` to 5. The edge client, at 11520 / 1152 = 10.00, fails the strict
  // comparison and has no hold-down left to show it.
  EXPECT_EQ(lines(), cls + busy);
  // Idle from now on: shown on four more screens, gone on the fifth.
  nth_client(0, 0)->qs = {};
  const std::string held =
      "  busy                                    0.00       0         0         0\n";
  // These four screens take `ttl` from 5 down to 1; the next one brings it to 0 and leaves the
  // line out.
  for (int screen = 1; screen <= 4; screen++) {
    EXPECT_EQ(lines(), cls + held) << screen;
  }
  EXPECT_EQ(lines(), cls);
  // Drawn once more to show that a `ttl` of 0 stays there rather than going below.
  EXPECT_EQ(lines(), cls);
  EXPECT_EQ(nth_client(0, 0)->ttl, 0);
}

// A class line is printed whatever its rate; only clients are held to the threshold.
TEST_F(display, IdleClientsNeedAll) {
  add_class("c", {{"idle"}});
  options.show_default = false;
  EXPECT_EQ(lines(),
            "c                                         0.00       0         0         0\n");
  options.show_all = true;
  EXPECT_EQ(lines(),
            "c                                         0.00       0         0         0\n"
            "  idle                                    0.00       0         0         0\n");
}

TEST_F(display, MatchFilterIsCaseSensitiveAndPerLine) {
  add_class("webservers", {{"web1"}, {"Web"}});
  add_class("mail", {{"webmail"}});
  options.show_all = true;
  // Each line is matched by its own name: webmail appears although its class mail does not, and
  // the default line is not filtered.
  split_match_strings(options.match, "web");
  EXPECT_EQ(lines(),
            "webservers                                0.00       0         0         0\n"
            "  web1                                    0.00       0         0         0\n"
            "  webmail                                 0.00       0         0         0\n"
            " _DEFAULT_                                0.00       0         0         0\n");
  // A filtered-out client's hold-down is left alone.
  EXPECT_EQ(nth_client(0, 1)->ttl, 0);
  EXPECT_EQ(nth_client(0, 0)->ttl, 5);
}

TEST_F(display, ClassesOnlyAndNoDefault) {
  add_class("c", {{"a"}});
  options.show_all = true;
  // Takes precedence over show_all, while the default line has its own switch.
  options.only_classes = true;
  EXPECT_EQ(lines(),
            "c                                         0.00       0         0         0\n"
            " _DEFAULT_                                0.00       0         0         0\n");
  options.show_default = false;
  EXPECT_EQ(lines(),
            "c                                         0.00       0         0         0\n");
}

TEST_F(display, KbytesDividesConfiguredRatesOnce) {
  add_class("c", {{"a", 100, 7}}, 1000, 1500);
  set_default_bandwidth(1000);
  options.show_all = true;
  options.kbytes = true;
  // Integer division drops the fractions: 1500 / 8 gives 187, 100 / 8 gives 12 and 7 / 8 gives 0.
  // The default's 1000 is left as it is.
  do_it_in_kbytes();
  EXPECT_EQ(lines(),
            "c                                         0.00       0       125       187\n"
            "  a                                       0.00       0        12         0\n"
            " _DEFAULT_                                0.00       0      1000      1000\n");
}

}  // namespace
