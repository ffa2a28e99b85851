// The import from texts to text or errors: the cases the goldens leave out,
// each error kind with its line and column.
#include "import.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string devices_header =
    "Circuit ID,Circuit Name,Parent Node,IPv4,IPv6,Download Min Mbps,Upload Min Mbps,"
    "Download Max Mbps,Upload Max Mbps\n";

// Runs one import on strings. Without `nodes` there is no nodes file, whatever the name set for it
// below.
import_result run(const std::string &csv, const std::string *nodes = nullptr,
                  import_request request = {}) {
  // Both names are set over whatever the request held, so a test chooses options alone and the
  // prefixes of the messages stay fixed. The JSON nodes go in under "nodes.csv" as well, so their
  // format has to be told from the text and not from the name.
  request.csv_name = "list.csv";
  request.nodes_name = "nodes.csv";
  return run_import(request, csv, nodes);
}

// Messages are compared whole, so an error too many fails a case just as a missing one does.
// Faults of the header give a line alone; faults of a cell give the line and the cell's number in
// its row, not a byte column.
TEST(Import, NamesEachErrorAtItsLineAndColumn) {
  struct error_case {
    const char *label;
    std::string csv;
    std::string messages;
  };
  // Several cases sit right at a limit. 2147484 Mbps is 2147484000 kbit/s, the first whole Mbps
  // above 2147483647, and the long name is one byte over 255. "Site A" clashes with "Site-A"
  // because the space is reworded to a hyphen. The circuit whose devices disagree gives two
  // messages for one row: a bad cell does not end the checks of the others, while the unclosed
  // quote does end the reading.
  const error_case cases[] = {
      {"no header", "", "list.csv:1: error: no header: the file is empty\n"},
      {"unknown layout", "id,addr\n",
       "list.csv:1: error: the header has neither a \"Circuit ID\" column (a device list) nor "
       "\"name\" and \"class\" columns (a client list)\n"},
      {"a needed column missing", "Circuit ID,Circuit Name\n",
       "list.csv:1: error: no column \"parent node\" in the header\n"},
      {"a column named twice", "Circuit ID,circuit_id\n",
       "list.csv:1: error: the header names the column \"circuit id\" twice\n"},
      {"a CSV fault ends the reading", devices_header + "1,a,n,10.0.0.1,,1,1,2,2\n2,\"b\n",
       "list.csv:3:2: error: quoted cell not closed before the end of the file\n"},
      {"devices of a circuit disagree on a rate and the name",
       devices_header + "1,a,n,10.0.0.1,,1,1,2,2\n1,b,n,10.0.0.2,,1,1,2.5,2\n",
       "list.csv:3:2: error: circuit \"1\": Circuit Name \"b\" here, but \"a\" at line 2\n"
       "list.csv:3:8: error: circuit \"1\": Download Max Mbps \"2.5\" (2500 kbit/s) here, but "
       "2000 kbit/s at line 2\n"},
      {"a rate too large", devices_header + "1,a,n,10.0.0.1,,1,1,2147484,2\n",
       "list.csv:2:8: error: Download Max Mbps \"2147484\" is above 2147483647 kbit/s\n"},
      {"an empty parent node", devices_header + "1,a,,10.0.0.1,,1,1,2,2\n",
       "list.csv:2:3: error: circuit \"1\": Parent Node is empty\n"},
      {"a node named as the default section", devices_header + "1,a,Default,10.0.0.1,,1,1,2,2\n",
       "list.csv:2:3: error: node \"Default\" would be named Default, the reader's word for the "
       "default class\n"},
      {"two nodes named alike",
       devices_header + "1,a,Site A,10.0.0.1,,1,1,2,2\n2,b,Site-A,10.0.0.2,,1,1,2,2\n",
       "list.csv:3:3: error: node \"Site-A\" is named Site-A in the configuration, as a node of "
       "line 2 is\n"},
      {"a name too long", devices_header + "1," + std::string(256, 'x') + ",n,10.0.0.1,,1,1,2,2\n",
       "list.csv:2:2: error: Circuit Name \"" + std::string(256, 'x') +
           "\" is longer than 255 bytes\n"},
      {"an address twice in one circuit",
       devices_header + "1,a,n,\"10.0.0.1, 10.0.0.1\",,1,1,2,2\n",
       "list.csv:2:4: error: 10.0.0.1/32 is given twice: also at line 2 (circuit \"1\")\n"},
      {"a prefix given after an address inside it",
       devices_header + "1,a,n,10.0.0.1,,1,1,2,2\n2,b,n,10.0.0.0/8,,1,1,2,2\n",
       "list.csv:3:4: error: 10.0.0.0/8 covers 10.0.0.1/32, given at line 2 (circuit \"1\")\n"},
      {"a value with control bytes is quoted on one line",
       devices_header + "1,a,n,\"10.0.0.1\n;x\",,1,1,2,2\n",
       "list.csv:2:4: error: IPv4 \"10.0.0.1\\n;x\" is not an IPv4 or IPv6 address\n"},
  };
  for (const error_case &c : cases) {
    // Default options and no nodes, so each message comes from the list alone.
    const import_result r = run(c.csv);
    EXPECT_FALSE(r.ok) << c.label;
    // A failed import must hand back no text at all, or a caller could pass on part of a
    // configuration.
    EXPECT_EQ(r.config, "") << c.label;
    EXPECT_EQ(r.messages, c.messages) << c.label;
  }
}

TEST(Import, ChecksTheNodesFile) {
  // This list has no fault of its own, so the messages expected below are all about the nodes.
  const std::string csv = devices_header + "1,a,North,10.0.0.1,,1,1,2,2\n";
  const std::string nodes =
      "Node,Download Min Mbps,Download Max Mbps\nNorth,10,20\nNorth,10,20\nSouth,x,20\n"
      "West,20,10\n,1,1\nEast,0.001,1\n";
  EXPECT_EQ(run(csv, &nodes).messages,
            "nodes.csv:3:1: error: node \"North\" is given before, at line 2\n"
            "nodes.csv:4:2: error: Download Min Mbps \"x\" is not a number of Mbps\n"
            "nodes.csv:5:3: error: Download Max Mbps \"10\" is below Download Min Mbps \"20\"\n"
            "nodes.csv:6:1: error: Node is empty\n"
            "nodes.csv:7:2: error: Download Min Mbps \"0.001\" is below 8 kbit/s, which tc is "
            "given as \"rate 0kbps\" and refuses\n");
}

TEST(Import, ReadsTheNodesFromJson) {
  const std::string csv = devices_header + "1,a,North,10.0.0.1,,1,1,2,2\n";
  // 0.5e1 Mbps is 5000 kbit/s, and a rate may also be a string: "20.5" is 20500. The key
  // "download_max_mbps" counts as the column of that name in words, and "lat" is passed over
  // although it holds an array.
  const std::string good =
      "{\"North\": {\"Download Min Mbps\": 0.5e1, \"download_max_mbps\": \"20.5\"}, "
      "\"Spare\": {\"Download Min Mbps\": 1, \"Download Max Mbps\": 1, \"lat\": [1]}}";
  const import_result r = run(csv, &good);
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_NE(r.config.find("class North {\n    bandwidth 5000; limit 20500;"), std::string::npos);
  // No circuit names Spare as its parent, yet its class is written.
  EXPECT_NE(r.config.find("class Spare {"), std::string::npos);

  const std::string bad =
      "{\"North\": {\"Download Min Mbps\": 10, \"Download Max Mbps\": 20},\n"
      " \"North\": {},\n"
      " \"South\": {\"Download Min Mbps\": true, \"Download Max Mbps\": -1},\n"
      " \"West\": {\"Download Min Mbps\": 20, \"Download Max Mbps\": 1e1},\n"
      " \" \": {},\n"
      " \"East\": {\"Download Min Mbps\": 1},\n"
      " \"Up\": {\"Download Min Mbps\": 1, \"download min mbps\": 1},\n"
      " \"Far\": [1],\n"
      " \"Slow\": {\"Download Min Mbps\": 0.001, \"Download Max Mbps\": 1}}\n";
  // West's maximum was written 1e1 and is quoted as "10": the exponent is spelled out before the
  // rate is read.
  EXPECT_EQ(run(csv, &bad).messages,
            "nodes.csv:2:2: error: node \"North\" is given before, at line 1\n"
            "nodes.csv:3:33: error: Download Min Mbps \"true\" is not a number of Mbps\n"
            "nodes.csv:3:60: error: Download Max Mbps \"-1\" is not a number of Mbps\n"
            "nodes.csv:4:57: error: Download Max Mbps \"10\" is below Download Min Mbps \"20\"\n"
            "nodes.csv:5:2: error: a node's name is empty\n"
            "nodes.csv:6:10: error: node \"East\": no \"Download Max Mbps\"\n"
            "nodes.csv:7:8: error: node \"Up\": \"download min mbps\" is given twice\n"
            "nodes.csv:8:9: error: node \"Far\" is not an object of its rates\n"
            "nodes.csv:9:32: error: Download Min Mbps \"0.001\" is below 8 kbit/s, which tc is "
            "given as \"rate 0kbps\" and refuses\n");
  // A fault of the JSON itself leaves no nodes to check, so it is the one message, at the brace
  // after the trailing comma.
  const std::string broken = "{\"North\": {\"Download Min Mbps\": 10,}}";
  EXPECT_EQ(run(csv, &broken).messages,
            "nodes.csv:1:36: error: a member's name must be a string in double quotes\n");
  // Well-formed JSON of the wrong shape: an array at the top is still read as JSON, not as a CSV
  // header, and is refused at its first byte.
  const std::string list = "[{\"Node\": \"North\"}]";
  EXPECT_EQ(run(csv, &list).messages,
            "nodes.csv:1:1: error: the nodes are an object of nodes by name, each an object of "
            "its rates\n");
}

TEST(Import, NamesWithIdsTellApartCircuitsOfOneName) {
  const std::string csv =
      devices_header + "7,Jane Doe,n,10.0.0.1,,1,1,2,2\n8,Jane Doe,n,10.0.0.2,,1,1,2,2\n";
  // Both circuits are reworded to Jane-Doe, so without ids in their names the import must fail.
  EXPECT_FALSE(run(csv).ok);
  import_request request;
  request.tree.name_with_id = true;
  const import_result r = run(csv, nullptr, request);
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_NE(r.config.find("client Jane-Doe-7 {"), std::string::npos);
  EXPECT_NE(r.config.find("client Jane-Doe-8 {"), std::string::npos);
}

TEST(Import, IdsArePlainDecimalsInTheRangeTheClassesLeave) {
  import_request request;
  // The tree and the writer have a flag each, and a test of ids in the output needs both set.
  request.tree.ids = request.writer.ids = true;
  // Two classes take 32 and 33: a client's id runs from 34.
  const import_result r = run(devices_header +
                                  "34,a,n,10.0.0.1,,1,1,2,2\n"
                                  "33,b,m,10.0.0.2,,1,1,2,2\n"
                                  "07,c,n,10.0.0.3,,1,1,2,2\n",
                              nullptr, request);
  // The row with 34, the lowest id left, passes without a message. 33 belongs to the second class,
  // and 07 is refused for its leading zero.
  EXPECT_EQ(r.messages,
            "list.csv:3:1: error: Circuit ID \"33\" is outside 34 to 65534, the ids a client may "
            "ask for: the 2 classes take 32 to 33\n"
            "list.csv:4:1: error: Circuit ID \"07\" is not a plain decimal (digits alone, no "
            "leading zero), which --ids needs to write it as the client's id\n");
  // With one class the range starts one lower, at 33, so 32 is the class's own id.
  const import_result one = run(devices_header + "32,a,n,10.0.0.1,,1,1,2,2\n", nullptr, request);
  EXPECT_EQ(one.messages,
            "list.csv:2:1: error: Circuit ID \"32\" is outside 33 to 65534, the ids a client may "
            "ask for: the class takes 32\n");
  // A client list's id column, where two clients can give one id.
  const std::string clients =
      "name,class,download rate,download ceil,upload rate,upload ceil,addresses,id\n"
      "a,k,8,8,8,8,10.0.0.1,40\nb,k,8,8,8,8,10.0.0.2,40\nc,k,8,8,8,8,10.0.0.3,\n";
  // The second 40 is reported at the later row and points back to the first. An empty id is an
  // error too, not a request for an automatic one.
  EXPECT_EQ(run(clients, nullptr, request).messages,
            "list.csv:3:8: error: id 40 is the id of the circuit of line 2 too\n"
            "list.csv:4:8: error: id \"\" is not a plain decimal (digits alone, no leading zero), "
            "which --ids needs to write it as the client's id\n");
  // Both ends of the range are allowed: 33 just after the single class, and 65534.
  const import_result good = run(
      devices_header + "65534,a,n,10.0.0.1,,1,1,2,2\n33,b,n,10.0.0.2,,1,1,2,2\n", nullptr, request);
  ASSERT_TRUE(good.ok) << good.messages;
  EXPECT_NE(good.config.find("        id 65534;\n"), std::string::npos);
  EXPECT_NE(good.config.find("        id 33;\n"), std::string::npos);
}

TEST(Import, SqmCellsAreTcWordsOrRefused) {
  import_request request;
  // As with ids, the tree's flag and the writer's are set together.
  request.tree.sqm = request.writer.sqm = true;
  const std::string header =
      "Circuit ID,Circuit Name,Parent Node,IPv4,IPv6,Download Min Mbps,Upload Min Mbps,"
      "Download Max Mbps,Upload Max Mbps,sqm\n";
  // The semicolon is what matters here: copied as it stands into the configuration, it would end
  // the statement and let the rest of the cell be read as another.
  const import_result bad =
      run(header + "1,a,n,10.0.0.1,,1,1,2,2,\"cake; reboot\"\n", nullptr, request);
  EXPECT_EQ(bad.messages,
            "list.csv:2:10: error: sqm \"cake; reboot\" is not a leaf queue of tc words "
            "(letters, digits, '_', '.', '-')\n");
  // An empty sqm cell is no error; that client gets no `que` line.
  const import_result good = run(
      header + "1,a,n,10.0.0.1,,1,1,2,2,fq_codel\n2,b,n,10.0.0.2,,1,1,2,2,\n", nullptr, request);
  ASSERT_TRUE(good.ok) << good.messages;
  EXPECT_NE(good.config.find("        que fq_codel;\n"), std::string::npos);
  // The search starts at client b, since the line of client a, written before it, would otherwise
  // be found.
  EXPECT_EQ(good.config.find("que fq_codel;", good.config.find("client b")), std::string::npos);
}

}  // namespace
