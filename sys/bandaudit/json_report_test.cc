#include "json_report.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "command_line.h"
#include "test_lists.h"

namespace {

// The request's addresses point into the argument vector, which must
// outlive it: each call keeps its own.
audit_request parse(std::vector<const char *> args) {
  // The request's addresses point into argv, as into main's: keep each
  // vector for the whole run (a moved vector keeps its storage).
  static std::vector<std::vector<char *>> kept;
  std::vector<char *> &argv = kept.emplace_back(1, const_cast<char *>("bandaudit"));
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

TEST(json_report, JsonComesFirstAndKeepsTheForms) {
  const audit_request summary = parse({"--json", "a.cfg"});
  EXPECT_EQ(summary.what, audit_request::form::summary);
  EXPECT_TRUE(summary.json);
  EXPECT_STREQ(summary.cfg_file, "a.cfg");
  const audit_request lookup = parse({"--json", "FINDIP", "1.1.1.1", "a.cfg"});
  EXPECT_EQ(lookup.what, audit_request::form::lookup);
  EXPECT_TRUE(lookup.json);
  ASSERT_EQ(lookup.addresses.size(), 1u);
  EXPECT_STREQ(lookup.addresses[0], "1.1.1.1");
  // Alone, --json is a path, as any single argument is; after the path it
  // asks for the usage text.
  EXPECT_FALSE(parse({"--json"}).json);
  EXPECT_STREQ(parse({"--json"}).cfg_file, "--json");
  EXPECT_EQ(parse({"--json", "FINDIP", "a.cfg"}).what, audit_request::form::usage);
  EXPECT_FALSE(parse({"a.cfg", "--json"}).json);
}

TEST(json_report, SumsBeyondIntStayExact) {
  test_lists::clear();
  set_default_bandwidth(7);
  test_lists::add_class("big", INT_MAX, INT_MAX);
  test_lists::add_client("c1", INT_MAX, 1, {}, {"10.0.0.1/32"});
  test_lists::add_client("c2", INT_MAX, 2, {}, {});
  test_lists::add_class("empty", 0, 0);
  testing::internal::CaptureStdout();
  summary_json();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\"default_bandwidth\":7,\"classes\":["
            "{\"name\":\"big\",\"cir\":2147483647,\"mir\":2147483647,\"clients\":2,"
            "\"cir2\":4294967294,\"mir2\":3},"
            "{\"name\":\"empty\",\"cir\":0,\"mir\":0,\"clients\":0,\"cir2\":0,\"mir2\":0}],"
            "\"total\":{\"classes\":2,\"cir\":2147483647,\"mir\":2147483647,\"cir2\":4294967294,"
            "\"mir2\":3}}\n");
  test_lists::clear();
}

// One match for each entry that holds the address, sources first, as the
// text lists them; an entry's blanks and ports are kept as written.
TEST(json_report, LookupListsEveryMatchingEntry) {
  test_lists::clear();
  test_lists::add_class("A", 10, 20);
  test_lists::add_client("a1", 1, 2, {"10.0.0.0/8"}, {"10.1.0.0/16 80,443", "192.168.0.1/32"});
  char ip[] = "10.1.2.3";
  char none[] = "8.8.8.8";
  char *addresses[] = {ip, none};
  testing::internal::CaptureStdout();
  lookup_json(addresses);
  const std::string client =
      "\"client\":{\"name\":\"a1\",\"bandwidth\":1,\"limit\":2,\"src\":[\"10.0.0.0/8\"],"
      "\"dst\":[\"10.1.0.0/16 80,443\",\"192.168.0.1/32\"]}";
  const std::string cls = "{\"class\":{\"name\":\"A\",\"bandwidth\":10,\"limit\":20},";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\"lookup\":[{\"address\":\"10.1.2.3\",\"matches\":[" + cls + client +
                ",\"matched\":\"src\",\"entry\":\"10.0.0.0/8\"}," + cls + client +
                ",\"matched\":\"dst\",\"entry\":\"10.1.0.0/16 80,443\"}]},"
                "{\"address\":\"8.8.8.8\",\"matches\":[]}]}\n");
  test_lists::clear();
}

}  // namespace
