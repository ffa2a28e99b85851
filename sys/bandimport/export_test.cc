// The export of a configuration as a device list: what it takes from the
// import's comments, what it makes of a configuration written by hand, and
// every client it cannot describe, each at its line.
#include "export.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Spelled out apart from the exporter's own header, so that a column changed there fails here.
// This one includes the line end.
constexpr const char *header =
    "Circuit ID,Circuit Name,Device ID,Device Name,Parent Node,MAC,IPv4,IPv6,Download Min Mbps,"
    "Upload Min Mbps,Download Max Mbps,Upload Max Mbps,Comment\n";

// Each client takes another way through the matching of comment and name. "7: Doe: Jane" matches
// at its first split, id 7 and name "Doe: Jane", which rewords to Doe-Jane. In "a:b: Ann" the
// first colon has no blank after it, so the id is a:b, and the client's name matches only with the
// reworded id appended.
TEST(Export, TakesTheCircuitFromTheCommentThatMadeItsName) {
  const std::string cfg =
      "class default { bandwidth 10000; };\n"
      "// North: \"A\", 1\n"
      "class North-A-1 {\n"
      "    bandwidth 1000; limit 2000; burst 2; priority 1;\n"
      // A name that holds ": " is split where the client's name comes out.
      "    // 7: Doe: Jane\n"
      "    client Doe-Jane {\n"
      "        bandwidth 100; limit 200; burst 2; priority 1;\n"
      "        upload 300; // min 150\n"
      "        dst {\n            2001:db8::/56;\n            10.0.0.1/32;\n        };\n"
      "    };\n"
      // --name-with-id: NAME-ID.
      "    // a:b: Ann\n"
      "    client Ann-a-b {\n"
      "        bandwidth 100; limit 200; burst 2; priority 1; upload 300;\n"
      "        dst { \n            10.0.1.0/24;\n        };\n"
      "    };\n"
      // Blanks at the end of a name are the name's.
      "    // 9:  Bo \n"
      "    client Bo {\n"
      "        bandwidth 8; limit 8; burst 2; priority 1; upload 8;\n"
      "        dst {\n            10.0.2.1/32;\n        };\n"
      "    };\n"
      // A comment of someone else's: the client is its own circuit.
      "    // our best customer\n"
      "    client office {\n"
      "        bandwidth 8; limit 8; burst 2; priority 1; upload 8;\n"
      "        dst {\n            2001:db8:1:: / 64;\n        };\n"
      "    };\n"
      "};\n";
  const export_result r = export_devices("x.conf", cfg);
  ASSERT_TRUE(r.ok) << r.messages;
  // Rates go from kbit/s to Mbps: bandwidth 100 is 0.1, and min 150 is 0.15. Ann has no min
  // comment, so both her upload cells are 0.3. Addresses go to the column of their family whatever
  // their order in dst; a /32 is dropped as a single host while the /24 and the IPv6 prefixes
  // stay. The node's quotes are doubled because its cell has to be quoted.
  EXPECT_EQ(r.csv, std::string(header) +
                       "7,Doe: Jane,,,\"North: \"\"A\"\", 1\",,10.0.0.1,2001:db8::/56,0.1,0.15,0.2,"
                       "0.3,\n"
                       "a:b,Ann,,,\"North: \"\"A\"\", 1\",,10.0.1.0/24,,0.1,0.3,0.2,0.3,\n"
                       "9, Bo ,,,\"North: \"\"A\"\", 1\",,10.0.2.1,,0.008,0.008,0.008,0.008,\n"
                       "office,office,,,\"North: \"\"A\"\", 1\",,,2001:db8:1::/64,0.008,0.008,"
                       "0.008,0.008,\n");
}

// The sqm column depends on all the clients together: one queue of a client's own gives every row
// the extra cell, empty for the others.
TEST(Export, WritesTheIdAsTheCircuitIdAndTheQueueAsSqm) {
  const std::string cfg =
      "class k {\nbandwidth 8; limit 8; burst 2; priority 1;\n"
      // The id wins over the comment's circuit id; the name is the comment's.
      "    // 7: Ann A\nclient Ann-A {\nbandwidth 8; limit 100000; burst 2; priority 1;\n"
      "id 40; que cake diffserv4; upload 8;\ndst {\n10.0.0.1/32;\n};\n};\n"
      // The import's own fifo for its limit is no queue of the circuit's.
      "client b {\nbandwidth 8; limit 100000; burst 2; priority 1;\n"
      "id 41; que pfifo limit 167; upload 8;\ndst {\n10.0.0.2/32;\n};\n};\n"
      "client c {\nbandwidth 8; limit 100000; burst 2; priority 1;\n"
      "upload 8;\ndst {\n10.0.0.3/32;\n};\n};\n};\n";
  const export_result r = export_devices("x.conf", cfg);
  ASSERT_TRUE(r.ok) << r.messages;
  // The position before the last character puts the new column ahead of the header's line end.
  const std::string sqm_header = std::string(header).insert(std::string(header).size() - 1, ",sqm");
  // The two commas near the end of each row enclose the empty Comment cell; what follows them is
  // the sqm cell. A limit of 100000 kbit/s comes out as 100.
  EXPECT_EQ(r.csv, sqm_header +
                       "40,Ann A,,,k,,10.0.0.1,,0.008,0.008,100,0.008,,cake diffserv4\n"
                       "41,b,,,k,,10.0.0.2,,0.008,0.008,100,0.008,,\n"
                       "c,c,,,k,,10.0.0.3,,0.008,0.008,100,0.008,,\n");
  // Without a queue of a client's own, the columns of the list without sqm.
  std::string fifo_only = cfg;
  // 19 is the length of the statement searched for, its semicolon included; a changed queue text
  // needs a changed count.
  fifo_only.replace(fifo_only.find("que cake diffserv4;"), 19, "");
  const export_result plain = export_devices("x.conf", fifo_only);
  ASSERT_TRUE(plain.ok) << plain.messages;
  // Client b still has its pfifo here, so this also shows that such a queue alone does not bring
  // the column back.
  EXPECT_EQ(plain.csv.substr(0, plain.csv.find('\n') + 1), header);
  // Two clients asking for one id are one circuit twice.
  std::string twice = cfg;
  // Both ids are on lines of their own and the replacement adds no line, so the clients still
  // start at 4 and 11. The message names the later client and points back to the first.
  twice.replace(twice.find("id 41;"), 6, "id 40;");
  EXPECT_EQ(export_devices("x.conf", twice).messages,
            "x.conf:11: error: client b is circuit \"40\", as the client of line 4 is\n");
}

// Faults are placed at the client's first line, not at the offending entry. The exporter goes on
// checking after a fault, so one client can give several messages, in the order of its checks: src
// entries without dst give two, and each entry with ports gives its own.
TEST(Export, NamesEachClientADeviceListCannotHold) {
  struct error_case {
    const char *label;
    std::string client;
    std::string messages;
  };
  // A client without an upload gets one message only: its min falls back to the same 0 and so is
  // not above it. With upload 8, "min 9" is the smallest whole min that is refused.
  const error_case cases[] = {
      {"src entries", "upload 8; src {\n10.0.0.1/32;\n};\n",
       "x.conf:3: error: client c has src entries, which a device list cannot hold\n"
       "x.conf:3: error: client c has no dst entry: a device list's circuit needs an address\n"},
      {"a mark", "upload 8; mark 7;\ndst {\n10.0.0.1/32;\n};\n",
       "x.conf:3: error: client c has a mark, which a device list cannot hold\n"},
      {"no upload", "dst {\n10.0.0.1/32;\n};\n",
       "x.conf:3: error: client c has no upload: a device list's circuit needs its Upload Max "
       "Mbps\n"},
      {"ports", "upload 8; dst {\n10.0.0.0/24 80,443;\n2001:db8::1 53;\n};\n",
       "x.conf:3: error: client c has the entry \"10.0.0.0/24 80,443\", which a device list "
       "cannot hold (it has ports)\n"
       "x.conf:3: error: client c has the entry \"2001:db8::1 53\", which a device list cannot "
       "hold (it has ports)\n"},
      {"an entry the import refuses", "upload 8; dst {\n10.0.0.1/24;\n};\n",
       "x.conf:3: error: client c has the entry \"10.0.0.1/24\", which a device list cannot hold "
       "(the address has bits set past its prefix length: tc would take the network "
       "10.0.0.0/24 instead)\n"},
      {"an upload min above the upload", "upload 8; // min 9\ndst {\n10.0.0.1/32;\n};\n",
       "x.conf:3: error: client c has an upload min of 9 kbit/s, above its upload 8\n"},
  };
  for (const error_case &c : cases) {
    const std::string cfg =
        "class k {\nbandwidth 8; limit 8; burst 2; priority 1;\nclient c {\n"
        "bandwidth 8; limit 8; burst 2; priority 1;\n" +
        c.client + "};\n};\n";
    const export_result r = export_devices("x.conf", cfg);
    EXPECT_FALSE(r.ok) << c.label;
    EXPECT_EQ(r.csv, "") << c.label;
    // The whole text is compared, so a message too many fails as well as one missing.
    EXPECT_EQ(r.messages, c.messages) << c.label;
  }
}

// The second client's name differs, but its comment still matches: "a" and "5" joined by a dash
// give a-5. Both are therefore circuit 5, and the clash is found on ids, not on client names.
TEST(Export, RefusesTwoClientsOfOneCircuitAndWhatTheReaderRefuses) {
  const std::string two =
      "class k {\nbandwidth 8; limit 8; burst 2; priority 1;\n"
      "// 5: a\nclient a {\nbandwidth 8; limit 8; burst 2; priority 1; upload 8;\n"
      "dst {\n10.0.0.1/32;\n};\n};\n"
      "// 5: a\nclient a-5 {\nbandwidth 8; limit 8; burst 2; priority 1; upload 8;\n"
      "dst {\n10.0.0.2/32;\n};\n};\n};\n";
  EXPECT_EQ(export_devices("x.conf", two).messages,
            "x.conf:11: error: client a-5 is circuit \"5\", as the client of line 4 is\n");
  // The reader's own message arrives through the handler with its line, so the general "reader
  // stops" message is not added after it, and no client is exported.
  const export_result bad = export_devices("x.conf", "class k {\nbandwidth x;\n};\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.messages,
            "x.conf:2: error: the configuration reader stops: Error al line 2 (Unknown "
            "statement).\n");
  // An empty text is never opened as a stream; the class list stays empty and the result is a good
  // list with no rows, not an error.
  const export_result empty = export_devices("x.conf", "");
  ASSERT_TRUE(empty.ok) << empty.messages;
  EXPECT_EQ(empty.csv, header);
}

}  // namespace
