/*
 * Checks the text the configuration writer gives, first as a whole file and then statement by
 * statement. The whole-file test writes a tree of one class and one client, and compares it with
 * sample_text, whose gap is filled by with() with the lines the options should bring. The sizes of
 * fifo and burst are checked at small, ordinary and largest limits.
 */
#include <gtest/gtest.h>

#include "config_writer.h"

namespace {

client_shape sample_client() {
  client_shape c;
  c.name = "Jane-Doe";
  c.key = "1002";
  c.title = "Doe, Jane";
  c.bandwidth = 12500;
  c.limit = 50000;
  c.upload = 10000;
  c.entries = {read_prefixes("100.64.1.7", cell_families::ipv4)[0].value,
               read_prefixes("2001:db8:107::/56", cell_families::ipv6)[0].value};
  c.id = 1002;
  c.que = "cake diffserv4";
  return c;
}

shape sample_tree() {
  shape t;
  t.default_bandwidth = 10000;
  // The node is the same as the class name, so no comment about a reworded node is expected in the
  // text.
  t.classes.push_back({"North", 500000, 1000000, {sample_client()}, "North"});
  return t;
}

// The bursts are a tenth of a second at the limit, in units of 1024 bytes, rounded down: 1000000
// kbit/s is 12,500,000 bytes, so 12207, and 50000 kbit/s is 625,000 bytes, so 610.
const std::string sample_text =
    "// Written by bandimport from a subscriber list: change the list and import it again,\n"
    "// not this file.\n"
    "class default { bandwidth 10000; };\n"
    "\n"
    "class North {\n"
    "    bandwidth 500000; limit 1000000; burst 12207; priority 1;\n"
    "    // 1002: Doe, Jane\n"
    "    client Jane-Doe {\n"
    "        bandwidth 12500; limit 50000; burst 610; priority 1;\n"
    "%s"
    "        upload 10000;\n"
    "        dst {\n"
    "            100.64.1.7/32;\n"
    "            2001:db8:107::/56;\n"
    "        };\n"
    "    };\n"
    "};\n";

// The gap is found and replaced as plain text, not formatted, so each line given must bring its
// own indent and newline.
std::string with(const std::string &lines) {
  std::string out = sample_text;
  out.replace(out.find("%s"), 2, lines);
  return out;
}

TEST(Writer, WritesTheOptionsStatementsOnlyWhenAsked) {
  const shape t = sample_tree();
  // Without an sqm que, the fifo sized for the client's limit.
  const std::string fifo = "        que pfifo limit 84;\n";
  // The sample client has both an id and a que, so their absence here shows that the options
  // decide, not the values.
  EXPECT_EQ(write_config(t, {}), with(fifo));
  EXPECT_EQ(write_config(t, {.ids = true}), with("        id 1002;\n" + fifo));
  EXPECT_EQ(write_config(t, {.sqm = true}), with("        que cake diffserv4;\n"));
  EXPECT_EQ(write_config(t, {.ids = true, .sqm = true}),
            with("        id 1002;\n        que cake diffserv4;\n"));
}

TEST(Writer, EachOptionIsOneStatement) {
  client_shape c = sample_client();
  EXPECT_EQ(id_statement(c, {.ids = true}), "        id 1002;\n");
  EXPECT_EQ(id_statement(c, {}), "");
  EXPECT_EQ(que_statement(c, {.sqm = true}), "        que cake diffserv4;\n");
  c.que.clear();
  EXPECT_EQ(que_statement(c, {.sqm = true}), "") << "a client without sqm keeps its class's que";
}

// The counts fit packets of 1500 bytes, rounded up: 250,000 bytes are 166.7 packets, so 167.
TEST(Writer, AFifoHolds20MsAtTheClientsLimit) {
  client_shape c = sample_client();
  const std::pair<int, const char *> cases[] = {
      {100000, "        que pfifo limit 167;\n"},  // 250,000 bytes in 20 ms
      {8, "        que pfifo limit 5;\n"},         // never under the default
      {2147483647, "        que pfifo limit 3579140;\n"},
  };
  for (const auto &[limit, line] : cases) {
    c.limit = limit;
    EXPECT_EQ(fifo_statement(c), line) << limit;
  }
}

TEST(Writer, BurstIsATenthOfASecondAtTheLimit) {
  EXPECT_EQ(burst_for(8), 2);         // at least a frame
  EXPECT_EQ(burst_for(81920), 1000);  // 81.92 Mbit/s: 1,024,000 bytes in 100 ms
  // 1,250,000 bytes are 1220.7 units of 1024, rounded down.
  EXPECT_EQ(burst_for(100000), 1220);
  EXPECT_EQ(burst_for(2147483647), 4194303);  // the largest size tc takes
}

}  // namespace
