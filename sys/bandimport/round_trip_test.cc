// CSV -> configuration -> the project's own reader: every subscriber comes
// back with its class, rates and addresses, and the reader says nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "import.h"
#include "lists.h"
#include "reader.h"

namespace {

struct subscriber {
  std::string class_name;
  int bandwidth, limit, upload;
  std::vector<std::string> dst;
  bool operator==(const subscriber &) const = default;
};

// Reads `config` with read_cfg_stream; `said` gets what it printed.
std::map<std::string, subscriber> read_back(const std::string &config, int &status,
                                            std::string &said) {
  reader_reset();
  init_classes_list();
  std::unique_ptr<FILE, int (*)(FILE *)> in(
      fmemopen(const_cast<char *>(config.data()), config.size(), "r"), fclose);
  testing::internal::CaptureStdout();
  status = read_cfg_stream(in.get(), "imported");
  said = testing::internal::GetCapturedStdout();
  std::map<std::string, subscriber> out;
  for (const q_class *k = classes_list.get(); k; k = k->next.get()) {
    for (const q_client *c = k->clients_list.get(); c; c = c->next.get()) {
      out[c->name] = {k->name, c->bandwidth, c->limit, c->upload, c->dst};
    }
  }
  return out;
}

TEST(RoundTrip, TheReaderGetsBackEverySubscriber) {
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
  for (int i = 0; i < count; i += 97) {
    const subscriber &s = got.at("c" + std::to_string(i));
    EXPECT_EQ(s.class_name, "k" + std::to_string(i % 7));
    EXPECT_EQ(s.bandwidth, 65 + i) << "x.5 kbit/s rounds half up";
    EXPECT_EQ(s.limit, 200 + i);
    EXPECT_EQ(s.upload, 16);
    EXPECT_EQ(s.dst.size(), 2u);
  }
}

}  // namespace
