// The JSON lines and the exposition, on records credited from byte-built
// dumps: exact text for a small configuration, escaping, missing and
// unknown classes, counters at the top of their range.
#include <gtest/gtest.h>
#include <linux/gen_stats.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collect.h"
#include "counter_fields.h"
#include "direction.h"
#include "display.h"
#include "exposition.h"
#include "json_lines.h"
#include "outputs.h"
#include "test_config.h"
#include "test_messages.h"
#include "text_append.h"

namespace {

using test_config::add_class;
using test_messages::concat;

// An HTB class without a rate estimator, with the old statistics block
// that feeds the screen's figures.
std::vector<std::uint8_t> htb_class(std::uint32_t handle, std::uint64_t bytes,
                                    std::uint64_t packets, std::uint32_t parent = 0x10001) {
  test_messages::kernel_stats k;
  k.basic = {bytes, static_cast<std::uint32_t>(packets)};
  k.pkt64 = packets;
  k.queue = {1, 1500, 3, 0, 7};
  k.est.reset();
  k.htb = {10, 20, 0, -300, 400};
  k.old_block = true;
  return test_messages::htb_class(handle, parent, k).bytes();
}

// The options of a monitor of `device` with the outputs' switches.
monitor_options writing(std::string_view device, bool every = false, bool upload = false) {
  monitor_options o;
  o.interface = device;
  o.prometheus_all = every;
  o.upload = upload;
  return o;
}

std::string json_text(double unix_time, std::string_view device) {
  return std::string(json_line(unix_time, writing(device)));
}

std::string exposition(double unix_time, std::string_view device, bool every = false,
                       bool upload = false) {
  std::vector<std::string_view> pieces;
  write_exposition(pieces, unix_time, writing(device, every, upload));
  std::string all;
  for (std::string_view p : pieces) {
    all += p;
  }
  return all;
}

class writers : public test_config::monitor_test {
 protected:
  // Class A (1:20) with clients a1 (1:21) and a2 (1:22); a2 is missing
  // from the dump, which also holds the root and a class of another qdisc.
  void SetUp() override {
    // Must come first: it empties the lists, and would take class A with it if it ran after
    // add_class.
    monitor_test::SetUp();
    add_class("A", {{"a1", 100, 200}, {"a2", 50, 60}}, 1000, 2000);
    set_default_bandwidth(64);
    index_classes_list();
    keep_reported_classes(true);
    // Handles hold the major number in the upper 16 bits and the minor in the lower, so 0x10020 is
    // 1:20. 0x10010 is the default class, and 0x10022, a2's handle, is left out.
    poll(concat({htb_class(0x10001, 9000, 90, TC_H_ROOT), htb_class(0x10020, 6000, 60),
                 htb_class(0x10021, 6000, 60, 0x10020), htb_class(0x10010, 3000, 30),
                 htb_class(0x20005, 5, 1, 0x20000)}));
  }
  void poll(const std::vector<std::uint8_t> &datagram) {
    // Stands in for one tick of the monitor. The sequence number and port are those that message
    // puts in its header by default, so the replies match the request they claim to answer.
    begin_dump();
    credit_replies(datagram.data(), datagram.size(), test_messages::test_seq,
                   test_messages::test_port);
    first = 1;
    // Moves on after the crediting, through the slots 0 to 8 and back to 0. A test that needs a
    // certain slot therefore sets counter before it calls poll().
    counter = (counter + 1) % 9;
  }
};

TEST_F(writers, JsonLineOfASmallConfiguration) {
  const std::string out = json_text(1766390400.25, "eth0");
  const std::string counters =
      "\"drops\":3,\"overlimits\":7,\"requeues\":0,\"backlog_bytes\":1500,\"backlog_packets\":1,"
      "\"lends\":10,\"borrows\":20,\"giants\":0,\"tokens\":-300,\"ctokens\":400";
  EXPECT_EQ(out,
            "{\"time\":1766390400.250,\"device\":\"eth0\",\"direction\":\"download\",\"classes\":["
            "{\"kind\":\"class\",\"name\":\"A\",\"classid\":\"1:20\",\"parent\":\"1:1\","
            "\"rate_kbit\":1000,\"ceil_kbit\":2000,\"prio\":0,\"bytes_per_second\":0.00,"
            "\"packets_per_second\":0.00,\"bytes\":6000,\"packets\":60," +
                counters +
                "},"
                "{\"kind\":\"client\",\"name\":\"a1\",\"class\":\"A\",\"classid\":\"1:21\","
                "\"parent\":\"1:20\",\"rate_kbit\":100,\"ceil_kbit\":200,\"prio\":0,"
                "\"bytes_per_second\":0.00,\"packets_per_second\":0.00,\"bytes\":6000,"
                "\"packets\":60," +
                counters +
                "},"
                "{\"kind\":\"client\",\"name\":\"a2\",\"class\":\"A\",\"classid\":\"1:22\","
                "\"missing\":true,\"rate_kbit\":50,\"ceil_kbit\":60,\"prio\":0,"
                "\"bytes_per_second\":0.00,\"packets_per_second\":0.00},"
                "{\"kind\":\"default\",\"classid\":\"1:10\",\"parent\":\"1:1\",\"rate_kbit\":64,"
                "\"ceil_kbit\":64,\"bytes_per_second\":0.00,\"packets_per_second\":0.00,"
                "\"bytes\":3000,\"packets\":30," +
                counters +
                "},"
                "{\"kind\":\"unknown\",\"classid\":\"1:1\",\"parent\":\"root\",\"bytes\":9000,"
                "\"packets\":90," +
                counters +
                "},"
                "{\"kind\":\"unknown\",\"classid\":\"2:5\",\"parent\":\"2:0\",\"bytes\":5,"
                "\"packets\":1," +
                counters + "}]}\n");
}

// bandgen --control's class 1:11 is the control class, not an unknown one,
// in the JSON lines, the exposition and the screen; it is shown only once
// the kernel reports it, so a tree without it looks as it always has.
TEST_F(writers, ControlClassIsNamedOnceTheKernelHasIt) {
  EXPECT_EQ(json_text(1, "eth0").find("control"), std::string::npos);
  std::string screen;
  monitor_options o = writing("eth0");
  o.show_default = true;
  puts_qs(screen, o);
  EXPECT_EQ(screen.find("_CONTROL_"), std::string::npos);
  poll(concat({htb_class(0x10001, 9000, 90, TC_H_ROOT), htb_class(0x10011, 700, 7)}));
  const std::string out = json_text(1, "eth0");
  const std::size_t control =
      out.find("{\"kind\":\"control\",\"classid\":\"1:11\",\"parent\":\"1:1\",");
  ASSERT_NE(control, std::string::npos) << out;
  EXPECT_NE(out.find("\"bytes\":700,\"packets\":7,", control), std::string::npos) << out;
  EXPECT_EQ(out.find("\"classid\":\"1:11\"", out.find("\"kind\":\"unknown\"")), std::string::npos)
      << out;
  EXPECT_NE(exposition(1, "eth0").find("classid=\"1:11\""), std::string::npos);
  puts_qs(screen, o);
  EXPECT_NE(screen.find(" _CONTROL_"), std::string::npos) << screen;
}

// The second poll gives the rates: 3000 bytes and 30 packets more in one
// tick of a third of a second, over a history of nine ticks. The screen's
// figures come from the old statistics block, as the kernel sends it
// beside the nested one.
TEST_F(writers, RatesAreTheScreensFiguresPerSecond) {
  counter = 0;  // a packet sample is taken on slots 0, 3 and 6
  poll(htb_class(0x10021, 9000, 90, 0x10020));
  const std::string out = json_text(0, "eth0");
  // The screen shows the same mean in units of 1024 bit/s (128 bytes/s).
  const std::string key = "\"name\":\"a1\"";
  const std::size_t at = out.find("\"bytes_per_second\":", out.find(key));
  ASSERT_NE(at, std::string::npos) << out;
  const double bytes_per_second = std::stod(out.substr(at + 19));
  EXPECT_GT(bytes_per_second, 0);
  EXPECT_NEAR(bytes_per_second, shown_rate(test_config::nth_client(0, 0)->qs, false) * 128, 0.01);
  EXPECT_NE(out.find("\"packets_per_second\":30.00,\"bytes\":9000,\"packets\":90,", at),
            std::string::npos)
      << out;
  // a2 is still missing, and so is the class, which the second dump lacks.
  EXPECT_NE(out.find("\"name\":\"A\",\"classid\":\"1:20\",\"missing\":true"), std::string::npos);
}

TEST_F(writers, CountersAtTheTopOfTheirRangeAreWrittenWhole) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  poll(htb_class(0x10021, top, top, 0x10020));
  const std::string json = json_text(0, "eth0");
  const std::string prom = exposition(0, "eth0");
  EXPECT_NE(json.find("\"bytes\":18446744073709551615,\"packets\":18446744073709551615"),
            std::string::npos);
  EXPECT_NE(
      prom.find(
          "bandview_bytes_total{device=\"eth0\",direction=\"download\",class=\"A\",client=\"a1\","
          "classid=\"1:21\"} 18446744073709551615\n"),
      std::string::npos);
}

// Every family's samples stand together under one HELP and one TYPE line.
TEST_F(writers, ExpositionGroupsEachFamily) {
  const std::string out = exposition(1766390400.25, "eth0", true);
  std::istringstream lines(out);
  std::string line, current;
  std::map<std::string, int> seen_help, seen_type;
  std::map<std::string, std::vector<std::string>> samples;
  std::vector<std::string> order;
  // A HELP line opens a family, and the samples after it must bear its name until the next HELP
  // line. A family written in two places shows up either as a wrong name or as a second HELP line.
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      // The name starts after the seven characters of the prefix and runs to the next space.
      current = line.substr(7, line.find(' ', 7) - 7);
      ++seen_help[current];
      order.push_back(current);
    } else if (line.rfind("# TYPE ", 0) == 0) {
      ++seen_type[line.substr(7, line.find(' ', 7) - 7)];
    } else {
      const std::string name = line.substr(0, line.find('{'));
      EXPECT_EQ(name, current) << line;
      samples[name].push_back(line);
    }
  }
  for (const auto &[name, n] : seen_help) {
    EXPECT_EQ(n, 1) << name;
    // A family without a TYPE line gets a fresh 0 from the map and fails here.
    EXPECT_EQ(seen_type[name], 1) << name;
  }
  const std::string a2 =
      "{device=\"eth0\",direction=\"download\",class=\"A\",client=\"a2\",classid=\"1:22\"}";
  const std::string root =
      "{device=\"eth0\",direction=\"download\",class=\"\",client=\"\",classid=\"1:1\"}";
  // Compares whole lines, value included, so that a sample of 60 cannot pass for one of 6. A
  // family that was never written has an empty list and gives false.
  auto has = [&](const std::string &family, const std::string &sample) {
    for (const std::string &s : samples[family]) {
      if (s == family + sample) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has("bandview_class_reported", a2 + " 0"));
  // 50 kbit/s is 50 * 1000 / 8 = 6250 bytes per second. The configured figures are there even
  // though the kernel does not report a2.
  EXPECT_TRUE(has("bandview_configured_rate_bytes_per_second", a2 + " 6250"));
  // A missing client gets no counter sample rather than a 0, which Prometheus would take for a
  // counter reset.
  EXPECT_FALSE(has("bandview_bytes_total", a2 + " 0"));
  EXPECT_TRUE(has("bandview_class_reported", root + " 1"));
  EXPECT_TRUE(has("bandview_bytes_total", root + " 9000"));
  EXPECT_TRUE(has("bandview_htb_tokens", root + " -300"));
  EXPECT_EQ(samples["bandview_configured_priority"].size(), 3u);  // not the default, not unknown
  // The five classes of the dump: 1:1, 1:20, 1:21, 1:10 and 2:5. The missing a2 adds none.
  EXPECT_EQ(samples["bandview_bytes_total"].size(), 5u);
  EXPECT_EQ(order.back(), "bandview_last_poll_timestamp_seconds");
  EXPECT_NE(out.find("\nbandview_last_poll_timestamp_seconds{device=\"eth0\",direction="
                     "\"download\"} 1766390400.250\n"),
            std::string::npos);
}

// The families of a name, with their HELP and TYPE lines, in their order.
std::vector<std::string> families_of(const std::string &exposition) {
  std::vector<std::string> names;
  std::istringstream lines(exposition);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# TYPE ", 0) == 0) {
      names.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
  }
  return names;
}

// Without --prometheus-all the figures that PromQL computes from the
// counters, and HTB's tokens, are left out; a client keeps only the
// families billing and alerting need; what stays is the same text.
TEST_F(writers, DefaultExpositionLeavesOutDerivedFamilies) {
  // The expected short text is the full text with lines filtered out, so the comparison covers the
  // order and the bytes of what stays as well as what is gone.
  const std::string all = exposition(1766390400.25, "eth0", true);
  const std::string some = exposition(1766390400.25, "eth0");
  const std::vector<std::string> left_out = {"bandview_htb_tokens", "bandview_htb_ctokens",
                                             "bandview_rate_bytes_per_second",
                                             "bandview_rate_packets_per_second"};
  const std::vector<std::string> for_clients = {"bandview_bytes_total", "bandview_drops_total",
                                                "bandview_overlimits_total",
                                                "bandview_class_reported"};
  auto listed = [](const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::string expected;
  std::set<std::string> client_families;
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    // "# HELP " and "# TYPE " are both seven characters long, while a sample starts with its name.
    // The name ends at a space in the first case and at the brace in the second.
    const std::size_t at = line[0] == '#' ? 7 : 0;
    const std::string name = line.substr(at, line.find_first_of(" {", at) - at);
    // Both searches are needed: the poll timestamp has no client label at all, and the first one
    // alone would count it as a client's sample.
    const bool client = line[0] != '#' && line.find(",client=\"\",") == std::string::npos &&
                        line.find(",client=\"") != std::string::npos;
    // Comment lines never count as a client's, so a family that loses only its client samples
    // keeps its HELP and TYPE lines.
    if (listed(left_out, name) || (client && !listed(for_clients, name))) {
      continue;
    }
    expected += line + '\n';
  }
  EXPECT_EQ(some, expected);
  for (const std::string &name : left_out) {
    // Shows that the names in the list exist in the full text; a misspelt one would otherwise
    // filter nothing and go unnoticed. The newline and the brace make it match a sample's whole
    // name.
    EXPECT_NE(all.find("\n" + name + "{"), std::string::npos) << name;
  }
  // What a client keeps, from the text itself: a1 is reported, a2 missing.
  std::istringstream kept(some);
  while (std::getline(kept, line)) {
    if (line.find("client=\"a1\"") != std::string::npos) {
      client_families.insert(line.substr(0, line.find('{')));
    }
  }
  EXPECT_EQ(client_families, std::set<std::string>(for_clients.begin(), for_clients.end()));
  // Class A's ceiling of 2000 kbit/s is 250000 bytes per second and stays in the short text. The
  // 200 kbit/s of a1, 25000 bytes per second, is looked for in the full text.
  EXPECT_NE(some.find("\nbandview_configured_ceiling_bytes_per_second{device=\"eth0\","
                      "direction=\"download\",class=\"A\",client=\"\",classid=\"1:20\"} 250000\n"),
            std::string::npos);
  EXPECT_NE(all.find("\nbandview_configured_ceiling_bytes_per_second{device=\"eth0\","
                     "direction=\"download\",class=\"A\",client=\"a1\",classid=\"1:21\"} 25000\n"),
            std::string::npos);
  EXPECT_EQ(families_of(some),
            (std::vector<std::string>{
                "bandview_bytes_total", "bandview_packets_total", "bandview_drops_total",
                "bandview_overlimits_total", "bandview_requeues_total", "bandview_backlog_bytes",
                "bandview_backlog_packets", "bandview_htb_lends_total",
                "bandview_htb_borrows_total", "bandview_configured_rate_bytes_per_second",
                "bandview_configured_ceiling_bytes_per_second", "bandview_configured_priority",
                "bandview_class_reported", "bandview_last_poll_timestamp_seconds"}));
}

// The label text is kept from one tick to the next: classes the kernel
// reports anew, in another order or no more, a configuration read again
// and another device each get their own labels, never those of the record
// that stood in their place before.
TEST_F(writers, LabelsFollowTheRecordsFromTickToTick) {
  // Picks the byte counters, one line for each reported class, and cuts off the 21 characters of
  // the name and brace so that a line starts at its labels.
  auto bytes_lines = [](const std::string &prom) {
    std::vector<std::string> out;
    std::istringstream lines(prom);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("bandview_bytes_total{", 0) == 0) {
        out.push_back(line.substr(21));
      }
    }
    return out;
  };
  const std::string head = "device=\"eth0\",direction=\"download\",class=\"";
  const std::string unknown = head + "\",client=\"\",classid=\"";
  // a2 is not reported and so has no line here. The default class has an empty class label, as the
  // unknown ones do, and differs from them by its id alone.
  const std::vector<std::string> configured = {head + "A\",client=\"\",classid=\"1:20\"} 6000",
                                               head + "A\",client=\"a1\",classid=\"1:21\"} 6000",
                                               head + "\",client=\"\",classid=\"1:10\"} 3000"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = configured;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(bytes_lines(exposition(0, "eth0")),
            with({unknown + "1:1\"} 9000", unknown + "2:5\"} 5"}));
  const auto tree = concat({htb_class(0x10020, 6000, 60), htb_class(0x10021, 6000, 60, 0x10020),
                            htb_class(0x10010, 3000, 30)});
  // 3:7 now comes where 1:1 stood, 1:1 moves to the place of 2:5, and 2:5 is gone. Text kept by
  // place without comparing the record would show the old ids.
  poll(concat({tree, htb_class(0x30007, 7, 1, 0x30000), htb_class(0x10001, 9000, 90, TC_H_ROOT)}));
  EXPECT_EQ(bytes_lines(exposition(0, "eth0")),
            with({unknown + "3:7\"} 7", unknown + "1:1\"} 9000"}));
  // A shorter walk: the labels of the two unknown classes of the last tick must not be written
  // again.
  poll(tree);
  EXPECT_EQ(bytes_lines(exposition(0, "eth0")), configured);
  // The records are unchanged, so the device name alone must be enough to have the labels made
  // anew.
  const std::string other = exposition(0, "eth1");
  EXPECT_EQ(other.find("device=\"eth0\""), std::string::npos);
  EXPECT_NE(other.find("bandview_bytes_total{device=\"eth1\",direction=\"download\",class=\"A\","
                       "client=\"a1\",classid=\"1:21\"} 6000\n"),
            std::string::npos);

  // The same ids under other names, as after the configuration is read
  // again.
  reset();
  add_class("B", {{"b1", 100, 200}, {"b2", 50, 60}}, 1000, 2000);
  index_classes_list();
  keep_reported_classes(true);
  poll(tree);
  // Still eth1, so no change of device clears the old labels. Kinds and ids match those of class A
  // as well, which leaves the names as the difference to be noticed.
  const std::string renamed = exposition(0, "eth1");
  EXPECT_NE(renamed.find("{device=\"eth1\",direction=\"download\",class=\"B\",client=\"b1\","
                         "classid=\"1:21\"} 6000\n"),
            std::string::npos);
  EXPECT_EQ(renamed.find("class=\"A\""), std::string::npos);
}

// The seam of the two machine-readable writers: each counter of the one
// table is in the JSON lines and in the exposition as its row says, read
// from its row's member, and neither writer prints a counter beside it.
TEST_F(writers, BothWritersPrintTheCounterTable) {
  poll(test_messages::htb_class(0x10021, 0x10020).bytes());
  const reported_figures *kernel = reported_class(0x21);
  ASSERT_NE(kernel, nullptr);
  const class_counters &c = kernel->counters;
  ASSERT_TRUE(c.basic && c.queue && c.htb && c.rate_est);
  const std::string json = json_text(0, "eth0");
  const std::size_t from = json.find("{\"kind\":\"client\",\"name\":\"a1\"");
  ASSERT_NE(from, std::string::npos) << json;
  const std::string entry = json.substr(from, json.find('}', from) + 1 - from);
  const std::string prom = exposition(0, "eth0", true);
  const std::string labels =
      "{device=\"eth0\",direction=\"download\",class=\"A\",client=\"a1\",classid=\"1:21\"} ";
  auto count = [](const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  std::size_t in_json = 0, in_prom = 0;
  for (const counter_field &f : counter_fields) {
    SCOPED_TRACE(std::string(f.json_key) + " " + std::string(f.family.name));
    char digits[number_room];
    const std::string value(digits, f.member.put(digits, c));
    if (!f.json_key.empty()) {
      const std::string member = ",\"" + std::string(f.json_key) + "\":" + value;
      EXPECT_EQ(count(entry, member + ",") + count(entry, member + "}"), 1u) << entry;
      ++in_json;
    }
    if (!f.family.name.empty()) {
      EXPECT_EQ(count(prom, "\n" + std::string(f.family.name) + labels + value + "\n"), 1u);
      ++in_prom;
    }
  }
  // kind, name, class, classid, parent, rate_kbit, ceil_kbit, prio and the
  // two rates are the entry's own; the exposition's own families are the
  // two rates, the three configured figures and reported.
  EXPECT_EQ(count(entry, "\":"), 10 + in_json) << entry;
  EXPECT_EQ(count(prom, labels), 6 + in_prom);
  EXPECT_EQ(prom.find("giants"), std::string::npos);
}

TEST(writers_text, StringsAreEscaped) {
  const struct {
    std::string in, json, label;
  } cases[] = {
      {"boss", "\"boss\"", "boss"},
      {"a-b_c", "\"a-b_c\"", "a-b_c"},
      {"q\"t", "\"q\\\"t\"", "q\\\"t"},
      {"b\\s", "\"b\\\\s\"", "b\\\\s"},
      {"n\nl\tt", "\"n\\u000al\\u0009t\"", "n\\nl t"},
      {"\x01\x1f\x7f\xc3\xa9", "\"\\u0001\\u001f\\u007f\xc3\xa9\"", "   \xc3\xa9"},
      {"", "\"\"", ""},
  };
  for (const auto &c : cases) {
    std::string json, label;
    append_json_string(json, c.in);
    append_label_value(label, c.in);
    EXPECT_EQ(json, c.json) << c.in;
    EXPECT_EQ(label, c.label) << c.in;
  }
}

// Bytes beyond ASCII in both writers: a well-formed UTF-8 sequence stands
// as itself, and every byte of one that is not is the four characters
// \xNN, the same text in both (a backslash is written "\\" in both), so
// that two names differ wherever their bytes do.
TEST(writers_text, Utf8NamesStandAsThemselvesAndStrayBytesAsHex) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"rt3\xc3\xa9\xe2\x82\xac", "rt3\xc3\xa9\xe2\x82\xac"},  // rt3 e-acute euro
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                // U+1F600
      // The first and last code point of each length, and the last
      // before the surrogates.
      {"\xc2\x80\xdf\xbf", "\xc2\x80\xdf\xbf"},
      {"\xe0\xa0\x80\xef\xbf\xbf\xed\x9f\xbf", "\xe0\xa0\x80\xef\xbf\xbf\xed\x9f\xbf"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // Overlong forms of "/" and of U+07FF and U+FFFF.
      {"\xc0\xaf", "\\\\xc0\\\\xaf"},
      {"\xc1\xbf", "\\\\xc1\\\\xbf"},
      {"\xe0\x9f\xbf", "\\\\xe0\\\\x9f\\\\xbf"},
      {"\xf0\x8f\xbf\xbf", "\\\\xf0\\\\x8f\\\\xbf\\\\xbf"},
      // Past U+10FFFF, and lead bytes no sequence has.
      {"\xf4\x90\x80\x80", "\\\\xf4\\\\x90\\\\x80\\\\x80"},
      {"a\xf8\xfe\xff"
       "b",
       "a\\\\xf8\\\\xfe\\\\xffb"},
      // Surrogates encoded in UTF-8.
      {"\xed\xa0\x80", "\\\\xed\\\\xa0\\\\x80"},
      {"\xed\xbf\xbf", "\\\\xed\\\\xbf\\\\xbf"},
      // A lone continuation byte, and sequences cut short: at the end, by
      // ASCII, by the start of a sequence that is whole.
      {"a\x80"
       "b",
       "a\\\\x80b"},
      {"rt3\xe2\x82", "rt3\\\\xe2\\\\x82"},
      {"\xf0\x9f\x98", "\\\\xf0\\\\x9f\\\\x98"},
      {"\xe2\x82\"x", "\\\\xe2\\\\x82\\\"x"},
      {"\xe2\xc3\xa9", "\\\\xe2\xc3\xa9"},
      // A Latin-1 e-acute, once written as if it were U+00E9.
      {"rt3\xe9", "rt3\\\\xe9"},
  };
  for (const auto &c : cases) {
    std::string json, label;
    append_json_string(json, c.in);
    append_label_value(label, c.in);
    EXPECT_EQ(json, "\"" + c.out + "\"") << c.out;
    EXPECT_EQ(label, c.out) << c.out;
  }
}

TEST(writers_text, ClassIdsAndNumbers) {
  std::string out;
  // Both halves are hexadecimal: minor 0x10, sixteen, is written as 10.
  append_class_id(out, 1, 0x10);
  out += ' ';
  append_class_id(out, 0xffff, 0xfffe);
  out += ' ';
  append_fixed(out, 70.3125);
  out += ' ';
  // The double nearest to 0.005 lies slightly above it, so this is no tie and rounds up to 0.01.
  append_fixed(out, 0.005);
  out += ' ';
  // The longest signed number, 20 characters with its sign, within the 24 of number_room.
  append_number(out, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out, "1:10 ffff:fffe 70.31 0.01 -9223372036854775808");
}

}  // namespace

namespace {

// Both writers take a device's and a configuration's names through the
// same escaper: UTF-8 as itself, a stray byte as \xNN, so that the line
// and the labels of one device say the same name, and two devices whose
// names differ in a stray byte keep apart.
TEST_F(writers, NamesBeyondAsciiAreTheSameInBothWriters) {
  reset();
  add_class("Caf\xc3\xa9", {{"\xe2\x82\xac", 100, 200}, {"x\xff", 50, 60}}, 1000, 2000);
  index_classes_list();
  keep_reported_classes(true);
  poll(concat({htb_class(0x10020, 6000, 60), htb_class(0x10021, 6000, 60, 0x10020)}));
  const struct {
    std::string device, shown;
  } devices[] = {
      {"rt3\xc3\xa9\xe2\x82\xac", "rt3\xc3\xa9\xe2\x82\xac"},
      {"rt3\xfe", "rt3\\\\xfe"},
      {"rt3\xff", "rt3\\\\xff"},
  };
  for (const auto &[device, shown] : devices) {
    SCOPED_TRACE(shown);
    const std::string json = json_text(0, device);
    const std::string prom = exposition(0, device);
    EXPECT_EQ(json.rfind("{\"time\":0.000,\"device\":\"" + shown + "\",", 0), 0u) << json;
    for (const std::string client : {"\xe2\x82\xac", "x\\\\xff"}) {
      EXPECT_NE(
          json.find("{\"kind\":\"client\",\"name\":\"" + client + "\",\"class\":\"Caf\xc3\xa9\","),
          std::string::npos)
          << json;
      EXPECT_NE(prom.find("\nbandview_class_reported{device=\"" + shown +
                          "\",direction=\"download\",class=\"Caf\xc3\xa9\",client=\"" + client +
                          "\",classid=\""),
                std::string::npos)
          << prom;
    }
    EXPECT_NE(prom.find("\nbandview_last_poll_timestamp_seconds{device=\"" + shown + "\","),
              std::string::npos);
  }
}

// With --upload the same records are labelled as the upload direction, and
// the classes come from the device's IFB device.
TEST_F(writers, UploadDirectionIsLabelled) {
  const monitor_options upload = writing("eth0", false, true);
  const std::string json(json_line(1766390400.25, upload));
  const std::string prom = exposition(1766390400.25, "eth0", false, true);
  const std::string polled = polled_interface(upload);
  EXPECT_EQ(json.rfind("{\"time\":1766390400.250,\"device\":\"eth0\",\"direction\":\"upload\","
                       "\"classes\":[",
                       0),
            0u);
  EXPECT_NE(prom.find("bandview_bytes_total{device=\"eth0\",direction=\"upload\",class=\"A\","),
            std::string::npos);
  EXPECT_EQ(prom.find("direction=\"download\""), std::string::npos);
  EXPECT_EQ(polled, "ifb-eth0");
  EXPECT_EQ(polled_interface(writing("eth0")), "eth0");
}

// The textfile and the web view's /metrics share one exposition a drawing
// tick: asked again within the tick, it is the one the textfile got even
// after the records moved on; the next tick writes it anew.
TEST_F(writers, OneExpositionADrawingTick) {
  char dir[] = "/tmp/bandview-writers-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  monitor_options o = writing("eth0");
  o.prometheus_file = std::string(dir) + "/bandview.prom";
  const auto joined = [](const tick_exposition &e) {
    std::string all;
    for (std::string_view p : e.pieces) {
      all += p;
    }
    return all;
  };
  const auto file = [&] {
    std::ifstream in(o.prometheus_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(draw_output(o));
  const std::string written = file();
  EXPECT_NE(written.find("bandview_bytes_total{device=\"eth0\",direction=\"download\","
                         "class=\"A\",client=\"\",classid=\"1:20\"} 6000\n"),
            std::string::npos)
      << written;
  poll(concat({htb_class(0x10020, 9999, 99)}));
  const tick_exposition again = exposition_of_tick(o);
  EXPECT_EQ(joined(again), written);
  EXPECT_NE(written.find(std::to_string(static_cast<long long>(again.unix_time))),
            std::string::npos);
  ASSERT_TRUE(draw_output(o));
  EXPECT_NE(file().find("classid=\"1:20\"} 9999\n"), std::string::npos) << file();
  EXPECT_EQ(joined(exposition_of_tick(o)), file());
  std::remove(o.prometheus_file.c_str());
  rmdir(dir);
}

}  // namespace
