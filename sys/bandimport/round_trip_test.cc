// CSV -> configuration -> the project's own reader: every subscriber comes
// back with its class, rates and addresses, and the reader says nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "address.h"
#include "csv_reader.h"
#include "export.h"
#include "import.h"
#include "lists.h"
#include "reader.h"

namespace {

// What is compared of a client after reading. There is one upload figure for the list's two: the
// tests expect the max there, 1500 for 1 and 1.5 Mbps.
struct subscriber {
  std::string class_name;
  int bandwidth, limit, upload;
  std::vector<std::string> dst;
  bool operator==(const subscriber &) const = default;
};

// Reads `config` with read_cfg_stream; `said` gets what it printed.
std::map<std::string, subscriber> read_back(const std::string &config, int &status,
                                            std::string &said) {
  // The reader fills globals, so what an earlier test left has to go first. They stay filled
  // afterwards, and a test may walk classes_list once this returns.
  reader_reset();
  init_classes_list();
  // The stream reads the bytes of `config` in place, so `config` must outlive it. The mode is "r",
  // so nothing is written through the const_cast.
  std::unique_ptr<FILE, int (*)(FILE *)> in(
      fmemopen(const_cast<char *>(config.data()), config.size(), "r"), fclose);
  // Capture covers the reading alone; the tests then expect an empty string, so even a warning
  // with a clean status fails them.
  testing::internal::CaptureStdout();
  status = read_cfg_stream(in.get(), "imported");
  said = testing::internal::GetCapturedStdout();
  std::map<std::string, subscriber> out;
  for (const q_class *k = classes_list.get(); k; k = k->next.get()) {
    for (const q_client *c = k->clients_list.get(); c; c = c->next.get()) {
      // Keyed by client name: two clients of one name would leave a single entry, which the
      // comparison of the whole map or of its size then shows.
      out[c->name] = {k->name, c->bandwidth, c->limit, c->upload, c->dst};
    }
  }
  return out;
}

TEST(RoundTrip, TheReaderGetsBackEverySubscriber) {
  // One list with the awkward parts together: a byte order mark, commas and doubled quotes in a
  // name, a line end inside a comment, circuit 3 in two rows with another between them, and a name
  // that looks like a statement.
  const std::string csv =
      "\xEF\xBB\xBF"
      "Circuit ID,Circuit Name,Device ID,Parent Node,IPv4,IPv6,Download Min Mbps,"
      "Upload Min Mbps,Download Max Mbps,Upload Max Mbps,Comment\r\n"
      "3,\"Doe, \"\"JD\"\" Jane\",a,North,\"10.0.0.3, 10.0.1.0/24\",2001:db8:3::/56,0.7,1,"
      "4.35,1.5,\"x\r\ny\"\r\n"
      "1,Ann,b,South,10.0.0.1,,100,50,1000,500,\r\n"
      "3,\"Doe, \"\"JD\"\" Jane\",c,North,10.0.0.9,2001:db8:4::1,0.7,1,4.35,1.5,\r\n"
      "2,\"class x { bandwidth 1; };\",d,South,10.0.0.2,,1.0005,1,2.0004,2,\r\n";
  import_request request;
  request.csv_name = "list.csv";
  const import_result r = run_import(request, csv, nullptr);
  ASSERT_TRUE(r.ok) << r.messages;
  int status = -1;
  std::string said;
  const auto got = read_back(r.config, status, said);
  EXPECT_EQ(status, read_clean);
  EXPECT_EQ(said, "");
  // Both rows of circuit 3 become one client with the addresses of both, in this order, and a bare
  // address gains /32 or /128. The rates round to whole kbit/s: 1.0005 Mbps is 1000.5 and becomes
  // 1001, 2.0004 is 2000.4 and becomes 2000.
  const std::map<std::string, subscriber> expected = {
      {"Doe-JD-Jane",
       {"North",
        700,
        4350,
        1500,
        {"10.0.0.3/32", "10.0.0.9/32", "10.0.1.0/24", "2001:db8:3::/56", "2001:db8:4::1/128"}}},
      {"Ann", {"South", 100000, 1000000, 500000, {"10.0.0.1/32"}}},
      {"class-x-bandwidth-1", {"South", 1001, 2000, 2000, {"10.0.0.2/32"}}},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(default_bandwidth, 10000);
}

TEST(RoundTrip, IdsAndQueuesComeBackThroughTheReaderAndTheExport) {
  const std::string csv =
      "Circuit ID,Circuit Name,Parent Node,IPv4,IPv6,Download Min Mbps,Upload Min Mbps,"
      "Download Max Mbps,Upload Max Mbps,sqm\n"
      "65534,Ann,North,10.0.0.1,,1,1,100,2,Cake diffserv4\n"
      "34,Ben,South,10.0.0.2,,1,1,100,2,none\n"
      "500,Cid,South,10.0.0.3,,1,1,100,2,fq_codel target 5ms\n";
  import_request request;
  request.csv_name = "list.csv";
  request.tree.ids = request.writer.ids = true;
  request.tree.sqm = request.writer.sqm = true;
  const import_result r = run_import(request, csv, nullptr);
  ASSERT_TRUE(r.ok) << r.messages;
  int status = -1;
  std::string said;
  // Called for its effect on classes_list, which the loop below walks for ids and queues; the map
  // it returns has neither.
  read_back(r.config, status, said);
  EXPECT_EQ(status, read_clean);
  EXPECT_EQ(said, "");
  std::map<std::string, std::pair<int, std::string>> got;
  for (const q_class *k = classes_list.get(); k; k = k->next.get()) {
    for (const q_client *c = k->clients_list.get(); c; c = c->next.get()) {
      got[c->name] = {c->id, c->que};
    }
  }
  // "Cake" comes back in lower case, and "none" as a pfifo queue with a limit.
  const std::map<std::string, std::pair<int, std::string>> expected = {
      {"Ann", {65534, "cake diffserv4"}},
      {"Ben", {34, "pfifo limit 167"}},
      {"Cid", {500, "fq_codel target 5ms"}},
  };
  EXPECT_EQ(got, expected);
  const export_result exported = export_devices("list.conf", r.config);
  ASSERT_TRUE(exported.ok) << exported.messages;
  // The same request is used again, so ids and queues are switched on for the second import as
  // well and the two configurations can be compared byte for byte.
  const import_result again = run_import(request, exported.csv, nullptr);
  ASSERT_TRUE(again.ok) << again.messages;
  EXPECT_EQ(again.config, r.config);
}

TEST(RoundTrip, ManyCircuitsComeBackWhole) {
  std::string csv = "name,class,download rate,download ceil,upload rate,upload ceil,addresses\n";
  constexpr int count = 2000;
  for (int i = 0; i < count; ++i) {
    csv += "c" + std::to_string(i) + ",k" + std::to_string(i % 7) + "," + std::to_string(64 + i) +
           ".5," + std::to_string(200 + i) + ",8,16,\"10." + std::to_string(i / 256) + "." +
           std::to_string(i % 256) + ".0/24, 2001:db8:" + std::to_string(i) + "::/48\"\n";
  }
  import_request request;
  request.csv_name = "list.csv";
  const import_result r = run_import(request, csv, nullptr);
  ASSERT_TRUE(r.ok) << r.messages;
  int status = -1;
  std::string said;
  const auto got = read_back(r.config, status, said);
  EXPECT_EQ(status, read_clean);
  EXPECT_EQ(said, "");
  ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
  // Looks at 21 circuits, from 0 to 1940. 97 is no multiple of 7, so the sample falls in all seven
  // classes.
  for (int i = 0; i < count; i += 97) {
    const subscriber &s = got.at("c" + std::to_string(i));
    EXPECT_EQ(s.class_name, "k" + std::to_string(i % 7));
    EXPECT_EQ(s.bandwidth, 65 + i) << "x.5 kbit/s rounds half up";
    EXPECT_EQ(s.limit, 200 + i);
    EXPECT_EQ(s.upload, 16);
    EXPECT_EQ(s.dst.size(), 2u);
  }
}

// A circuit as a device list describes it, whatever rows its devices
// take: rates in kbit/s, addresses as a set.
struct listed_circuit {
  std::string name, parent;
  std::string download_min, upload_min, download_max, upload_max;  // kbit/s, as text
  std::set<std::string> addresses;
  bool operator==(const listed_circuit &) const = default;
};

// Lets a failed ASSERT_EQ show the circuit as text. It has to stand in the namespace of the type
// for the test library to find it.
std::ostream &operator<<(std::ostream &out, const listed_circuit &c) {
  out << '"' << c.name << "\" in " << c.parent << ": " << c.download_min << '/' << c.upload_min
      << ' ' << c.download_max << '/' << c.upload_max;
  for (const std::string &a : c.addresses) out << ' ' << a;
  return out;
}

// Pads the fraction to three digits and adds it: "2.25" gives 2 * 1000 + 250 = 2250. Without a
// point the fraction is "000". A fourth digit would be cut, not rounded, and an empty cell makes
// stol throw.
std::string kbit_of(const std::string &mbps) {
  // Exact decimal Mbps, as the export writes them and the list below does.
  const std::size_t point = mbps.find('.');
  std::string fraction = point == std::string::npos ? "" : mbps.substr(point + 1);
  fraction.resize(3, '0');
  return std::to_string(std::stol(mbps.substr(0, point)) * 1000 + std::stol(fraction));
}

// The circuits of a device list by their ids: the cells of each row are
// those of the layout's columns in its order.
std::map<std::string, listed_circuit> circuits_of(const std::string &csv) {
  std::map<std::string, listed_circuit> out;
  csv_reader rows(csv);
  csv_record r;
  // Takes the header row, which is not compared.
  EXPECT_TRUE(rows.next(r));
  while (rows.next(r)) {
    EXPECT_EQ(r.cells.size(), 13u) << r.line;
    // The indexes below reach cell 11, so a row of another width ends the reading once it is
    // reported.
    if (r.cells.size() != 13) break;
    // The first row of a circuit creates the entry and its later rows find it again.
    listed_circuit &c = out[r.cells[0]];
    // Moving c.addresses into the new value carries over what earlier rows gathered; without it
    // each device would wipe the addresses of the one before. The other fields are taken from the
    // last row, as the rows of a circuit agree on them.
    c = {r.cells[1],           r.cells[4],           kbit_of(r.cells[8]),   kbit_of(r.cells[9]),
         kbit_of(r.cells[10]), kbit_of(r.cells[11]), std::move(c.addresses)};
    for (const std::string &cell : {r.cells[6], r.cells[7]}) {
      for (std::size_t at = 0; at < cell.size();) {
        // With no comma left, the piece runs to the end of the cell and `at` then steps past it,
        // which ends the loop. An empty cell is never entered.
        const std::size_t comma = std::min(cell.find(',', at), cell.size());
        // By value: the export writes each address as inet_ntop does.
        const auto read = read_prefixes(cell.substr(at, comma - at), cell_families::both);
        EXPECT_EQ(read.size(), 1u) << cell;
        if (read.size() == 1) c.addresses.insert(read[0].value.text());
        at = comma + 1;
      }
    }
  }
  // A fault ends the loop just as the end of the text does, so it has to be asked for.
  EXPECT_FALSE(rows.failed()) << rows.fault().message;
  return out;
}

// 60,000 circuits of one to three devices, with what a billing export
// holds: ids of digits and of letters, names with commas, quotes, ": " and
// line ends, reworded nodes, fractional rates, an upload min equal to the
// max or below it, IPv4 alone or with IPv6 prefixes.
std::string generated_list(int circuits) {
  std::string csv =
      "Circuit ID,Circuit Name,Device ID,Device Name,Parent Node,MAC,IPv4,IPv6,Download Min Mbps,"
      "Upload Min Mbps,Download Max Mbps,Upload Max Mbps,Comment\r\n";
  for (int i = 1; i <= circuits; ++i) {
    const std::string n = std::to_string(i);
    // Every eleventh id has letters, "C-11" in place of 11, so no two circuits share an id.
    const std::string id = i % 11 == 0 ? "C-" + n : n;
    // Written with its CSV quoting already in place, as it is joined into the row unchanged. 13 is
    // tried first, so 221, a multiple of both, takes the "Doe" form.
    const std::string name = i % 13 == 0   ? "\"Doe, \"\"J\"\": " + n + "\""
                             : i % 17 == 0 ? "\"line\n" + n + "\""
                                           : "Subscriber " + n;
    const std::string parent = "Tower " + std::to_string(i % 40) + (i % 40 == 3 ? " (old)" : "");
    // The remainder is not padded: 45 gives "1.45", which is 1450 kbit/s. Download min stays below
    // 10 and max starts at 20, so the min is below the max in every row.
    const std::string rates = std::to_string(1 + i % 9) + "." + std::to_string(i % 1000) + "," +
                              (i % 4 == 0 ? "10.5" : "2.25") + "," + std::to_string(20 + i % 9) +
                              ",10.5";
    const int devices = 1 + i % 3;
    for (int d = 0; d < devices; ++d) {
      // The device sets the first byte and the circuit the other three, so no two devices share an
      // address: circuit 60000 starts at 10.0.234.96.
      const std::string v4 = std::to_string(10 + d) + "." + std::to_string(i / 65536) + "." +
                             std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
      char v6[64];
      // The two zeros after the second %x keep the bits past /56 clear: 300 gives
      // 2001:db8:1:2c00::/56.
      std::snprintf(v6, sizeof v6, "2001:db8:%x:%x00::/56", i / 256, i % 256);
      // The second device of an odd circuit has two addresses, quoted because of the comma. IPv6
      // goes to the first device alone, and not where i is a multiple of 5.
      csv += id + "," + name + ",dev-" + std::to_string(d) + ",cpe," + parent + ",," +
             (d == 1 && i % 2 ? "\"" + v4 + ", 172.16." + std::to_string(i / 256 % 256) + "." +
                                    std::to_string(i % 256) + "\""
                              : v4) +
             "," + (d == 0 && i % 5 ? v6 : "") + "," + rates + ",\r\n";
    }
  }
  return csv;
}

// The size billing exports reach, in a second and a half optimised; the
// sanitizers' build, fifteen times slower, checks the same on a tenth.
#ifdef __SANITIZE_ADDRESS__
constexpr int round_trip_circuits = 6000;
#else
constexpr int round_trip_circuits = 60000;
#endif

TEST(RoundTrip, ADeviceListComesBackFromItsConfiguration) {
  constexpr int count = round_trip_circuits;
  const std::string csv = generated_list(count);
  import_request request;
  request.csv_name = "list.csv";
  const import_result imported = run_import(request, csv, nullptr);
  // Messages are cut to 2000 characters, since a fault common to all rows would print one for
  // each.
  ASSERT_TRUE(imported.ok) << imported.messages.substr(0, 2000);
  const export_result exported = export_devices("list.conf", imported.config);
  ASSERT_TRUE(exported.ok) << exported.messages.substr(0, 2000);

  // Compared by circuit and not as text, so the order of rows and the way addresses are spread
  // over devices may differ.
  const auto before = circuits_of(csv), after = circuits_of(exported.csv);
  ASSERT_EQ(before.size(), static_cast<std::size_t>(count));
  // Equal sizes, with every id of the first map found in the second, leave no room for an extra
  // circuit.
  ASSERT_EQ(after.size(), before.size());
  for (const auto &[id, c] : before) {
    const auto it = after.find(id);
    ASSERT_NE(it, after.end()) << "circuit " << id;
    ASSERT_EQ(it->second, c) << "circuit " << id;
  }
  // And the list written back imports as the same configuration.
  const import_result again = run_import(request, exported.csv, nullptr);
  ASSERT_TRUE(again.ok) << again.messages.substr(0, 2000);
  // Compared inside EXPECT_TRUE, so that a failure does not print both configurations.
  EXPECT_TRUE(again.config == imported.config);
}

}  // namespace
