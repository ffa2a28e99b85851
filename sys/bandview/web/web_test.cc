// The web view's answers without HTTP: paths, escaping, limits, the
// lookup; and a real server on a loopback port for what only HTTP shows
// (methods, authentication, the library's limits).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "api.h"
#include "configuration.h"
#include "history.h"
#include "listen_address.h"
#include "page.h"
#include "server.h"
#include "snapshot.h"
#include "test_config.h"
#include "test_messages.h"
#include "upload.h"

namespace {

using test_config::add_class;

// Every character the reader takes in a name.
constexpr const char *every_name_character =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

class web : public test_config::monitor_test {
 protected:
  void SetUp() override {
    monitor_test::SetUp();
    add_class("office", {{"boss", 1000, 4000}, {every_name_character, 500, 1500}}, 2000, 40000);
    insert_dst_in_client("10.77.1.0/24");
    insert_dst_in_client("2001:db8:1::/48");
    add_class("servers", {{"web", 100, 200}}, 300, 400);
    insert_dst_in_client("10.77.1.20/32");
    set_default_bandwidth(64);
    index_classes_list();
    keep_reported_classes(true);
    options.interface = "veth0";
  }
  std::shared_ptr<const web_snapshot> snapshot() { return builder.build(options, 1700000000.5); }
  web_reply get(std::string_view path, web_params params = {}) {
    return api().answer(path, params, snapshot());
  }
  const web_api &api() {
    if (!api_) {
      api_ = std::make_unique<web_api>(web_page(options.interface));
    }
    return *api_;
  }
  monitor_options options;
  snapshot_slot slot;
  snapshot_builder builder{slot};
  std::unique_ptr<web_api> api_;
};

bool valid_json_strings(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      return false;
    }
    if (c == '\\') {
      if (++i == text.size() ||
          std::string_view("\"\\/bfnrtu").find(text[i]) == std::string_view::npos) {
        return false;
      }
    } else if (c == '"') {
      in_string = false;
    }
  }
  return !in_string;
}

TEST(web_listen, AddressForms) {
  struct row {
    const char *text;
    const char *host;  // nullptr: refused
    int port;
    bool loopback;
  };
  for (const row &r : {
           row{"127.0.0.1:9108", "127.0.0.1", 9108, true},
           row{"localhost:80", "127.0.0.1", 80, true},
           row{"[::1]:9108", "::1", 9108, true},
           row{"0.0.0.0:9108", "0.0.0.0", 9108, false},
           row{"[2001:db8::1]:1", "2001:db8::1", 1, false},
           row{"192.0.2.1:65535", "192.0.2.1", 65535, false},
           row{"127.0.0.1:0", nullptr, 0, false},
           row{"127.0.0.1:65536", nullptr, 0, false},
           row{"127.0.0.1:", nullptr, 0, false},
           row{"127.0.0.1:9x", nullptr, 0, false},
           row{"::1:9108", nullptr, 0, false},
           row{"9108", nullptr, 0, false},
           row{"router:9108", nullptr, 0, false},
           row{"[127.0.0.1]:9108", nullptr, 0, false},
       }) {
    const auto a = parse_listen_address(r.text);
    ASSERT_EQ(a.has_value(), r.host != nullptr) << r.text;
    if (a) {
      EXPECT_EQ(a->host, r.host) << r.text;
      EXPECT_EQ(a->port, r.port) << r.text;
      EXPECT_EQ(a->loopback, r.loopback) << r.text;
    }
  }
}

TEST(web_history, KeepsFiveMinutesOfRatesInSixteenBits) {
  for (float v : {0.0f, 1.0f, 125.0f, 1.25e6f, 3.3e9f}) {
    EXPECT_NEAR(rate_history::decode(rate_history::encode(v)), v, v * 0.004) << v;
  }
  EXPECT_TRUE(std::isnan(rate_history::decode(rate_history::encode(-1))));
  rate_history h;
  EXPECT_TRUE(std::isnan(h.at(0, 0)));
  for (std::size_t s = 0; s < rate_history::seconds + 10; ++s) {
    h.add(std::make_shared<rate_history::column>(
        rate_history::column{rate_history::encode(static_cast<float>(s))}));
  }
  EXPECT_EQ(h.filled(), rate_history::seconds);
  EXPECT_NEAR(h.at(0, 0), rate_history::seconds + 9, 2);
  EXPECT_EQ(h.at(0, rate_history::seconds - 1), 10);
  EXPECT_TRUE(std::isnan(h.at(0, rate_history::seconds)));
  EXPECT_TRUE(std::isnan(h.at(1, 0)));
}

TEST_F(web, Paths) {
  struct row {
    const char *path;
    int status;
    const char *type_starts;
  };
  for (const row &r : {
           row{"/", 200, "text/html"},
           row{"/metrics", 200, "text/plain; version=0.0.4"},
           row{"/api/v1/status", 200, "application/json"},
           row{"/api/v1/classes", 200, "application/json"},
           row{"/api/v1/classes/1:20", 200, "application/json"},
           row{"/api/v1/classes/1:10", 200, "application/json"},
           row{"/api/v1/clients", 200, "application/json"},
           row{"/api/v1/clients/1:21", 200, "application/json"},
           // A class asked for as a client and the other way round.
           row{"/api/v1/clients/1:20", 404, "application/json"},
           row{"/api/v1/classes/1:21", 404, "application/json"},
           row{"/api/v1/clients/1:fffff", 404, "application/json"},
           row{"/api/v1/clients/1:zz", 404, "application/json"},
           row{"/api/v1/clients/1:", 404, "application/json"},
           row{"/api/v1/clients/../../../etc/passwd", 404, "application/json"},
           row{"/api/v1/", 404, "application/json"},
           row{"/api/v1/lookup", 400, "application/json"},
           row{"/../etc/passwd", 404, "text/plain"},
           row{"//metrics", 404, "text/plain"},
           row{"/metrics/", 404, "text/plain"},
           row{"/index.html", 404, "text/plain"},
           row{"/api/v2/status", 404, "text/plain"},
       }) {
    const web_reply reply = get(r.path);
    EXPECT_EQ(reply.status, r.status) << r.path;
    EXPECT_TRUE(reply.content_type.starts_with(r.type_starts))
        << r.path << ": " << reply.content_type;
    if (reply.content_type.starts_with("application/json")) {
      EXPECT_TRUE(valid_json_strings(reply.text())) << r.path;
    }
  }
  // A NUL that the library decoded from %00.
  EXPECT_EQ(get(std::string_view("/metrics\0x", 9)).status, 404);
}

TEST_F(web, NothingButThePageBeforeTheFirstPoll) {
  EXPECT_EQ(api().answer("/", {}, nullptr).status, 200);
  for (const char *path : {"/metrics", "/api/v1/status", "/api/v1/clients"}) {
    EXPECT_EQ(api().answer(path, {}, nullptr).status, 503) << path;
  }
}

TEST_F(web, MetricsAreTheExpositionOfTheWriter) {
  const web_reply reply = get("/metrics");
  const std::string_view text = reply.text();
  EXPECT_TRUE(text.starts_with("# HELP bandview_configured_rate_bytes_per_second"))
      << text.substr(0, 200);
  EXPECT_NE(text.find("bandview_class_reported{device=\"veth0\",direction=\"download\",class="
                      "\"office\",client=\"boss\",classid=\"1:21\"} 0\n"),
            std::string_view::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with("bandview_last_poll_timestamp_seconds{device=\"veth0\","
                     "direction=\"download\"} 1700000000.500\n"));
}

TEST_F(web, EveryNameCharacterStandsAsItselfInJsonAndHtml) {
  const web_reply list = get("/api/v1/clients", {{"q", "abcdefghij"}});
  EXPECT_NE(list.body.find(std::string("\"name\":\"") + every_name_character + "\""),
            std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("\"total\":1,"), std::string::npos) << list.body;
  std::string html;
  append_html_text(html, every_name_character);
  EXPECT_EQ(html, every_name_character);
}

TEST(web_page, DeviceNamesOfAnyBytesAreHtmlText) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) {
    every_byte += static_cast<char>(c);
  }
  std::string html;
  append_html_text(html, every_byte);
  for (char c : std::string_view("<>\"'")) {
    EXPECT_EQ(html.find(c), std::string::npos) << c;
  }
  for (std::size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1)) {
    const std::string_view rest = std::string_view(html).substr(at);
    EXPECT_TRUE(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                rest.starts_with("&quot;") || rest.starts_with("&#39;"))
        << rest.substr(0, 8);
  }
  for (unsigned char c : html) {
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << int(c);
  }
  EXPECT_NE(html.find("AZaz09_-", 0) == std::string::npos, false);
  EXPECT_NE(html.find("\\x80"), std::string::npos);
  const std::string page = web_page("<script>x</script>");
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_NE(page.find("<title>bandview: &lt;script&gt;x&lt;/script&gt;</title>"),
            std::string::npos);
  // Names from the server go into the page as text, never as markup.
  EXPECT_EQ(page.find("innerHTML"), std::string::npos);
  EXPECT_EQ(page.find("outerHTML"), std::string::npos);
  EXPECT_EQ(page.find("insertAdjacentHTML"), std::string::npos);
  EXPECT_EQ(page.find("http://"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
}

TEST_F(web, LookupFindsTheClientsThatTakeTheAddress) {
  struct row {
    const char *ip;
    int status;
    const char *names;  // the "name" members in order
  };
  const std::string odd = std::string("\"name\":\"") + every_name_character + "\"";
  for (const row &r : {
           row{"10.77.1.20", 200, "both"},
           row{"10.77.1.21", 200, "odd"},
           row{"2001:db8:1:ff::5", 200, "odd"},
           row{"10.77.2.1", 200, ""},
           row{"2001:db8:2::", 200, ""},
           row{"10.77.1", 400, ""},
           row{"10.77.1.20 ", 400, ""},
           row{"<script>", 400, ""},
           row{"", 400, ""},
       }) {
    const web_reply reply = get("/api/v1/lookup", {{"ip", r.ip}});
    EXPECT_EQ(reply.status, r.status) << r.ip;
    if (r.status != 200) {
      continue;
    }
    const std::string names = r.names;
    const std::size_t at_odd = reply.body.find(odd);
    const std::size_t at_web = reply.body.find("\"name\":\"web\"");
    EXPECT_EQ(at_odd != std::string::npos, names == "both" || names == "odd") << r.ip;
    EXPECT_EQ(at_web != std::string::npos, names == "both") << r.ip;
    if (names == "both") {
      EXPECT_LT(at_odd, at_web) << "in FINDIP's order";
    }
  }
}

TEST_F(web, PagesOfClientsAreBounded) {
  for (int i = 0; i < 600; ++i) {
    open_next_client();
    set_client_name(("c" + std::to_string(i)).c_str());
    insert_in_client(FIELD_BANDWIDTH, 1);
    insert_in_client(FIELD_LIMIT, 2);
  }
  clear_classes_index();
  index_classes_list();
  const auto count = [](const std::string &body) {
    std::size_t n = 0;
    for (std::size_t at = body.find("{\"held\""); at != std::string::npos;
         at = body.find("{\"held\"", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(get("/api/v1/clients").body), 50u);
  EXPECT_EQ(count(get("/api/v1/clients", {{"limit", "100000"}}).body), max_clients_page);
  EXPECT_EQ(count(get("/api/v1/clients", {{"limit", "-1"}}).body), 50u);
  const web_reply tail = get("/api/v1/clients", {{"offset", "600"}, {"limit", "10"}});
  EXPECT_EQ(count(tail.body), 3u);
  EXPECT_NE(tail.body.find("\"total\":603,\"offset\":600,"), std::string::npos);
  EXPECT_EQ(count(get("/api/v1/clients", {{"offset", "99999999999999999999"}}).body), 0u);
  EXPECT_EQ(count(get("/api/v1/clients", {{"q", "C59"}}).body), 11u);
}

TEST_F(web, ClientHistoryGrowsEachSecond) {
  for (int i = 0; i < 3; ++i) {
    snapshot();
  }
  const web_reply reply = get("/api/v1/clients/1:21");
  EXPECT_NE(reply.body.find("\"history_seconds\":[0,0,0,0]"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("\"held\":false"), std::string::npos);
  EXPECT_TRUE(held_at_ceiling(500, 4));
  EXPECT_FALSE(held_at_ceiling(470, 4));
  EXPECT_FALSE(held_at_ceiling(500, 0));
}

// The IFB device's classes beside the interface's: the client with an
// upload limit and the default class have an upload side, read from the
// second collection; the interface's figures stay as they were.
TEST_F(web, UploadBesideTheDownload) {
  test_config::nth_client(0, 1)->upload = 2000;  // 250,000 bytes a second
  monotonic_seconds = [] {
    static double now = 0;
    return now += tick_seconds;
  };
  device_collection ifb;
  for (std::uint64_t poll = 0; poll < 10; ++poll) {
    const device_collection::active on(ifb);
    test_messages::kernel_stats k;
    k.basic = {poll * 83334, static_cast<std::uint32_t>(poll * 60)};
    k.old_block = true;
    const auto datagram = test_messages::htb_class(0x10022, 0x10001, k).bytes();
    begin_dump();
    begin_poll();
    credit_replies(datagram.data(), datagram.size(), test_messages::test_seq,
                   test_messages::test_port);
    first = 1;
    counter = (counter + 1) % 9;
  }
  // A second while the IFB device was not there, then two with it.
  builder.build(options, 1700000000.5);
  builder.build(options, 1700000000.5, &ifb, "ifb-veth0");
  const auto s = builder.build(options, 1700000000.5, &ifb, "ifb-veth0");
  const web_reply status = api().answer("/api/v1/status", {}, s);
  EXPECT_NE(status.body.find("\"upload_device\":\"ifb-veth0\""), std::string::npos) << status.body;
  EXPECT_NE(status.body.find("\"link_upload_bytes_per_second\":25"), std::string::npos)
      << status.body;
  const web_reply odd = api().answer("/api/v1/clients/1:22", {}, s);
  EXPECT_TRUE(valid_json_strings(odd.body)) << odd.body;
  EXPECT_NE(odd.body.find("\"held\":false,\"history_seconds\":[0,0,0],\"record\":{"),
            std::string::npos)
      << odd.body;
  EXPECT_NE(odd.body.find(",\"upload\":{\"held\":true,\"limit_kbit\":2000,"
                          "\"history_seconds\":[null,249856,249856],"),
            std::string::npos)
      << odd.body;
  EXPECT_NE(odd.body.find("\"bytes\":750006,"), std::string::npos) << odd.body;
  const web_reply list = api().answer("/api/v1/clients", {}, s);
  EXPECT_EQ(list.body.find("\"upload\""), list.body.rfind("\"upload\"")) << list.body;
  const web_reply plain = get("/api/v1/clients/1:22");
  EXPECT_EQ(plain.body.find("\"upload\""), std::string::npos) << plain.body;
  EXPECT_NE(get("/api/v1/status").body.find("\"upload_device\":null"), std::string::npos);
}

// --follow: the configuration read again under the web view (as with
// --ids, the entries that stay keep their ids, while one that goes moves
// the rows after it). The next snapshot has the lookup of the new lists
// and the upload's store made for them; the one before keeps its own
// lookup. A record that keeps its id and names keeps its graph; a new one
// starts with none.
TEST_F(web, ConfigurationReadAgainUnderTheView) {
  options.interface = "bvtest-none";
  upload_poll up(options);
  snapshot_builder follower{slot, &up};
  const auto rate = [](int cls, int client, float bytes_per_second) {
    _bandview &qs =
        client < 0 ? test_config::nth_class(cls)->qs : test_config::nth_client(cls, client)->qs;
    std::fill(std::begin(qs.bps), std::end(qs.bps), bytes_per_second);
  };
  rate(0, 0, 900);   // boss
  rate(1, -1, 300);  // servers
  std::shared_ptr<const web_snapshot> before;
  for (int i = 0; i < 3; ++i) {
    follower.polled(options);
    before = follower.build(options, 1700000000.5);
  }
  EXPECT_FALSE(up.wanted());

  // The odd client goes, boss has an entry of its own, a class comes last.
  clear_classes_index();
  free_classes_list();
  init_classes_list();
  add_class("office", {{"boss", 1000, 4000}}, 2000, 40000);
  insert_dst_in_client("10.77.9.0/24");
  add_class("servers", {{"web", 100, 200}}, 300, 400);
  insert_dst_in_client("10.77.1.20/32");
  add_class("newcomer", {{"fresh", 10, 20}}, 30, 40);
  insert_dst_in_client("10.88.0.0/24");
  test_config::nth_client(2, 0)->upload = 1000;
  unsigned int minor = 0x20;
  for (const auto &[cls, client] :
       {std::pair{0, -1}, {0, 0}, {-1, -1}, {1, -1}, {1, 0}, {2, -1}, {2, 0}}) {
    if (cls < 0) {
      ++minor;  // the odd client's
    } else {
      (client < 0 ? test_config::nth_class(cls)->minor
                  : test_config::nth_client(cls, client)->minor) = minor++;
    }
  }
  ASSERT_TRUE(prepare_configuration(options));
  // As the monitor keeps the rate history of an entry that stays.
  rate(0, 0, 900);
  rate(1, -1, 300);
  follower.polled(options);
  EXPECT_TRUE(up.wanted());
  const auto after = follower.build(options, 1700000001.5);

  const auto names_at = [&](const std::shared_ptr<const web_snapshot> &s, const char *ip) {
    const std::string body = api().answer("/api/v1/lookup", {{"ip", ip}}, s).body;
    std::string names;
    for (std::size_t at = body.find("\"name\":\""); at != std::string::npos;
         at = body.find("\"name\":\"", at + 1)) {
      names += body.substr(at + 8, body.find('"', at + 8) - at - 8) + " ";
    }
    return names;
  };
  EXPECT_EQ(names_at(before, "10.77.1.20"), std::string(every_name_character) + " web ");
  EXPECT_EQ(names_at(before, "10.77.9.5"), "");
  EXPECT_EQ(names_at(after, "10.77.1.20"), "web ");
  EXPECT_EQ(names_at(after, "10.77.9.5"), "boss ");
  EXPECT_EQ(names_at(after, "10.88.0.1"), "fresh ");

  const auto history_of = [&](std::string path) {
    const std::string body = api().answer(path, {}, after).body;
    const std::size_t at = body.find("\"history_seconds\":");
    return at == std::string::npos ? body : body.substr(at + 18, body.find(']', at) - at - 17);
  };
  EXPECT_EQ(history_of("/api/v1/clients/1:21"), "[900,900,900,900]");
  EXPECT_EQ(history_of("/api/v1/classes/1:23"), "[300,300,300,300]");
  EXPECT_EQ(history_of("/api/v1/clients/1:24"), "[0,0,0,0]");
  EXPECT_EQ(history_of("/api/v1/clients/1:26"), "[null,null,null,0]");
}

// The IFB device is polled without --upload and with upload limits, and
// one that is not there is passed over without a word.
TEST_F(web, UploadPollWhereTheFileLimitsUploads) {
  options.interface = "bvtest-none";
  EXPECT_FALSE(upload_poll(options).wanted());
  test_config::nth_client(0, 1)->upload = 2000;
  upload_poll up(options);
  EXPECT_TRUE(up.wanted());
  EXPECT_EQ(up.device(), "ifb-bvtest-none");
  testing::internal::CaptureStderr();
  up.poll();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(up.collection(), nullptr);
  options.upload = true;
  EXPECT_FALSE(upload_poll(options).wanted());
}

// A raw exchange with the server: what it answers to `request` until it
// closes or is quiet for a fifth of a second (it keeps a connection whose
// request it refused open until the keep-alive timeout).
std::string exchange(int port, const std::string &request,
                     std::chrono::microseconds wait = std::chrono::milliseconds(200)) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval quiet{static_cast<time_t>(wait.count() / 1000000),
                      static_cast<suseconds_t>(wait.count() % 1000000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    (void)!write(fd, request.data(), request.size());
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return answer;
}

std::string repeated(std::string_view s, int n) {
  std::string out;
  while (n--) {
    out += s;
  }
  return out;
}

TEST_F(web, ServerIsReadOnlyBoundedAndAsksForCredentials) {
  slot.publish(snapshot());
  web_server server(api(), slot, "helpdesk:s3cret");
  std::string error;
  ASSERT_TRUE(server.start({"127.0.0.1", 0, true}, error)) << error;
  const int port = server.port();
  const std::string close = "Connection: close\r\n";
  const std::string auth = "Authorization: " + basic_authorization("helpdesk:s3cret") + "\r\n";
  EXPECT_EQ(basic_authorization("helpdesk:s3cret"), "Basic aGVscGRlc2s6czNjcmV0");
  EXPECT_EQ(basic_authorization("a:b"), "Basic YTpi");
  EXPECT_EQ(basic_authorization("ab:"), "Basic YWI6");
  struct row {
    std::string request;
    const char *status_line;
  };
  for (const row &r : {
           row{"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n" + close + "\r\n", "HTTP/1.1 401 "},
           row{"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n" + close +
                   "Authorization: Basic aGVscGRlc2s6d3Jvbmc=\r\n\r\n",
               "HTTP/1.1 401 "},
           row{"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n" + close + auth + "\r\n",
               "HTTP/1.1 200 "},
           row{"POST /api/v1/status HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n" + close + auth +
                   "\r\nab",
               "HTTP/1.1 405 "},
           row{"DELETE /metrics HTTP/1.1\r\nHost: x\r\n" + close + auth + "\r\n", "HTTP/1.1 405 "},
           row{"GET /" + std::string(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n" + close + "\r\n",
               "HTTP/1.1 414 "},
           row{"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'b') + "\r\n" +
                   close + auth + "\r\n",
               ""},
           row{"GET /metrics HTTP/1.1\r\nHost: x\r\n" + repeated("X-A: a\r\n", 1000) + close +
                   auth + "\r\n",
               "HTTP/1.1 431 "},
           // 100 header lines and no more; 16 KiB of head in lines the
           // library takes one by one.
           row{"GET /metrics HTTP/1.1\r\nHost: x\r\n" + repeated("X-A: a\r\n", 97) + close + auth +
                   "\r\n",
               "HTTP/1.1 200 "},
           row{"GET /metrics HTTP/1.1\r\nHost: x\r\n" + repeated("X-A: a\r\n", 98) + close + auth +
                   "\r\n",
               "HTTP/1.1 431 "},
           row{"GET /metrics HTTP/1.1\r\nHost: x\r\n" +
                   repeated("X-B: " + std::string(6000, 'b') + "\r\n", 3) + close + auth + "\r\n",
               "HTTP/1.1 431 "},
           row{"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n" + close + auth + "\r\n",
               "HTTP/1.1 404 "},
           row{"GET /metrics HTTP/1.1\r\nHost: x\r\n" + close + auth + "\r\n", "HTTP/1.1 200 "},
       }) {
    const std::string answer = exchange(port, r.request);
    EXPECT_TRUE(answer.starts_with(r.status_line) ||
                (*r.status_line == 0 && !answer.starts_with("HTTP/1.1 200")))
        << r.request.substr(0, 60) << " -> " << answer.substr(0, 60);
  }
  // Two requests in one segment: the bytes read ahead of the first are
  // the second's.
  const std::string once = "GET /api/v1/status HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n";
  const std::string twice = once + once;
  const std::string answers = exchange(port, twice);
  const std::size_t first = answers.find("HTTP/1.1 200 ");
  EXPECT_TRUE(first == 0 && answers.find("HTTP/1.1 200 ", first + 1) != std::string::npos)
      << answers.substr(0, 200);
}

// A client sends its head a byte every `pace` and reads what it is answered.
struct trickle {
  int fd = -1;
  std::string head;
  // Bytes sent before it goes quiet.
  std::size_t stops_at = 0;
  std::size_t sent = 0;
  std::string answer;
  bool closed = false;
};

// 20 clients, more than the server has workers, each with a head that
// would take it 10 seconds at a byte every 50 ms; every other one goes
// quiet after a few bytes. Each is cut (408) long before its last byte,
// the quiet ones at the read timeout, the others at the deadline; and
// /metrics, asked for after them, is answered.
TEST_F(web, SlowClientsAreCutAtTheDeadline) {
  slot.publish(snapshot());
  server_limits limits;
  limits.request_deadline_ms = 400;
  limits.read_timeout_ms = 250;
  web_server server(api(), slot, "", limits);
  std::string error;
  ASSERT_TRUE(server.start({"127.0.0.1", 0, true}, error)) << error;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<trickle> slow(20);
  for (std::size_t i = 0; i < slow.size(); ++i) {
    trickle &t = slow[i];
    t.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(t.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    t.head = "GET /metrics HTTP/1.1\r\nX-Slow: " + std::string(200, 'y') + "\r\n\r\n";
    t.stops_at = i % 2 ? 3 : t.head.size();
  }
  std::thread pacer([&] {
    // Ends when every client is answered, or its head is sent.
    for (bool open = true; open;) {
      open = false;
      for (trickle &t : slow) {
        if (t.closed || t.sent == t.head.size()) {
          continue;
        }
        open = true;
        char buf[512];
        ssize_t n;
        while ((n = recv(t.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
          t.answer.append(buf, static_cast<std::size_t>(n));
        }
        if (n == 0) {
          t.closed = true;
        } else if (t.sent < t.stops_at) {
          t.closed = send(t.fd, &t.head[t.sent], 1, MSG_NOSIGNAL) != 1;
          t.sent += !t.closed;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string metrics =
      exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
               std::chrono::seconds(8));
  pacer.join();
  EXPECT_TRUE(metrics.starts_with("HTTP/1.1 200 ")) << metrics.substr(0, 100);
  for (const trickle &t : slow) {
    EXPECT_TRUE(t.closed);
    EXPECT_LT(t.sent, t.head.size() / 2);
    EXPECT_TRUE(t.answer.starts_with("HTTP/1.1 408 ")) << t.answer;
    close(t.fd);
  }
}

}  // namespace
