/*
 * Checks bandaudit's findings by feeding whole configurations through check_cfg and reading what
 * it prints. Table rows hold a configuration, options, the status and the findings wanted; run()
 * writes the text to a temporary file, captures standard output and cuts the path off each line,
 * and the parameterized test matches findings to lines. The tests after the tables call run()
 * themselves to look at the summary line and at the shard notes. The reader's state is shared by
 * the whole process, so run() resets it before and after each check.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "reader.h"

namespace {

// One diagnostic a case wants. Severity and line must match exactly through where(); the words are
// looked up one by one within that single line, so their order in the message does not matter.
struct expected {
  int line;              // 0: the file as a whole
  const char *severity;  // "error", "warning" or "note"
  std::vector<const char *> words;
};

// A case's file, or what makes it when the case runs: a file of 65,000
// clients made for every case of the test program (each case runs in a
// process of its own) would cost every one of them the time to make it.
class case_text {
 public:
  // A row's text is copy-initialized, which allows one user conversion. Without this constructor a
  // string literal would need two, to std::string and then to case_text, and the rows that give a
  // literal would not compile.
  case_text(const char *text) : text_(text) {}
  case_text(std::string text) : text_(std::move(text)) {}
  explicit case_text(std::function<std::string()> make) : make_(std::move(make)) {}
  std::string get() const { return make_ ? make_() : text_; }

 private:
  std::string text_;
  std::function<std::string()> make_;
};

struct check_case {
  // The name also becomes the name of the temporary file, so two cases that share one would write
  // over each other when they run side by side.
  const char *name;
  case_text text;
  // What check_cfg returns: 1 with an error, or with a warning under --strict, else 0. No row
  // expects 2, since run() writes the file first.
  int status;
  std::vector<expected> findings;  // every error and warning, any order
  // Words as on the command line, each value a word of its own after its option; run() reads them
  // itself, not parse_check_command_line.
  std::vector<const char *> options = {};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// listing would show the raw bytes of the struct.
void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

// A client with the four rates and the given body.
std::string client(const char *name, const std::string &body, int bandwidth = 100, int limit = 200,
                   int priority = 1) {
  return "  client " + std::string(name) + " { bandwidth " + std::to_string(bandwidth) +
         "; limit " + std::to_string(limit) + "; burst 2; priority " + std::to_string(priority) +
         "; " + body + " };\n";
}

// A file: a default section on line 1, class lan opening on line 2, its
// values on line 3, then one client a line from line 4 on.
std::string file(const std::vector<std::string> &clients, const char *class_values =
                                                              "bandwidth 1000; limit 2000; "
                                                              "burst 2; priority 1;") {
  // The default section's 64 adds to the class's 1000, which gives the 1064 that the
  // above_root_rate row expects.
  std::string text =
      "class default { bandwidth 64; };\nclass lan {\n  " + std::string(class_values) + "\n";
  for (const std::string &c : clients) text += c;
  return text + "};\n";
}

std::string path_for(const char *name) { return testing::TempDir() + "/check_" + name + ".cfg"; }

struct outcome {
  int status;
  std::vector<std::string> lines;
};

outcome run(const char *name, const std::string &text, const std::vector<const char *> &opts) {
  const std::string path = path_for(name);
  // The temporary stream closes at the end of the statement, so the text is written out before
  // check_cfg opens the file.
  std::ofstream(path) << text;
  // check_cfg itself clears only the error it keeps; the reader's state is for the caller to
  // reset.
  reader_reset();
  check_options o;
  // Only the pointer is stored, so path has to outlive the call to check_cfg.
  o.cfg_file = path.c_str();
  // An option with a value steps i past it. A word not listed here is passed over, and an option
  // that takes a value must have it as the next element.
  for (std::size_t i = 0; i < opts.size(); ++i) {
    const std::string opt = opts[i];
    if (opt == "--strict") o.strict = true;
    if (opt == "--rate") o.limits.rate = std::stoll(opts[++i]);
    if (opt == "--limit") o.limits.limit = std::stoll(opts[++i]);
    if (opt == "--shards") o.shards = static_cast<unsigned int>(std::stoul(opts[++i]));
    // The pointer is the caller's: the string behind it must live until run() returns.
    if (opt == "--ids") o.id_file = opts[++i];
  }
  testing::internal::CaptureStdout();
  const int status = check_cfg(o);
  std::istringstream out(testing::internal::GetCapturedStdout());
  outcome r{status, {}};
  for (std::string line; std::getline(out, line);) {
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and this function
    // returns an outcome.
    EXPECT_EQ(line.rfind(path, 0), 0u) << "not in the compiler form: " << line;
    // min() keeps substr from throwing on a line shorter than the path. What is left starts with
    // the colon: ":4: error: ...".
    r.lines.push_back(line.substr(std::min(line.size(), path.size())));
  }
  reader_reset();
  return r;
}

std::string where(const expected &e) {
  return (e.line ? ":" + std::to_string(e.line) : std::string()) + ": " + e.severity + ": ";
}

class Check : public testing::TestWithParam<check_case> {};

// Pairs wanted findings with printed lines both ways: each finding must find a line of its own,
// and each line left over must be a note. An extra warning thus fails a case as surely as a
// missing one.
TEST_P(Check, GivesItsFindingsAndStatus) {
  const check_case &c = GetParam();
  const outcome r = run(c.name, c.text.get(), c.options);
  EXPECT_EQ(r.status, c.status);
  // Stops here on no output: back() below needs at least one line.
  ASSERT_FALSE(r.lines.empty());
  std::string all;
  for (const std::string &l : r.lines) all += l + "\n";
  // A line that met one finding cannot meet another, so two findings with the same words need two
  // diagnostics.
  std::vector<bool> used(r.lines.size(), false);
  // Findings take lines in the order of the row, each the first that fits, and nothing is taken
  // back. When two findings share a line number and severity, as in the octal row, their words
  // must tell them apart, or the first may take the line the second needs.
  for (const expected &e : c.findings) {
    bool found = false;
    for (std::size_t i = 0; i + 1 < r.lines.size() && !found; ++i) {
      if (used[i] || r.lines[i].rfind(where(e), 0) != 0) continue;
      bool all_words = true;
      for (const char *w : e.words)
        all_words = all_words && r.lines[i].find(w) != std::string::npos;
      if (all_words) found = used[i] = true;
    }
    EXPECT_TRUE(found) << "missing " << where(e) << (e.words.empty() ? "" : e.words[0]) << " in\n"
                       << all;
  }
  // Nothing else but notes, and the summary line last.
  for (std::size_t i = 0; i + 1 < r.lines.size(); ++i) {
    if (!used[i]) {
      EXPECT_NE(r.lines[i].find(": note: "), std::string::npos) << r.lines[i];
    }
  }
  EXPECT_EQ(r.lines.back().rfind(": ", 0), 0u) << r.lines.back();
}

const std::string office = R"(class default { bandwidth 64; };

class office {
	bandwidth 256;
	limit 512;
	burst 2;
	priority 1;
	client boss {
		bandwidth 128;
		limit 256;
		burst 2;
		priority 1;
		dst {
			192.168.1.10/32;
		};
	};
	client staff {
		bandwidth 64;
		limit 256;
		burst 2;
		priority 2;
		dst {
			192.168.1.0/24;
			10.1.0.0/16 80,443;
		};
		src {
			172.16.5.0/24;
		};
	};
};

class servers {
	bandwidth 128;
	limit 384;
	burst 2;
	priority 3;
	client web {
		bandwidth 96;
		limit 384;
		burst 2;
		priority 3;
		dst {
			192.168.0.0/16;
		};
	};
};
)";

// One class with n clients, to reach the end of the class ids. The class takes id 32 and the
// clients count on from 33, so client c65501 gets 33 + 65501 = 65534, 0xfffe, the last id there
// is, and c65502 would get 65535. That is why 65502 clients fit and 65503 do not.
std::string many_clients(int n) {
  std::vector<std::string> clients;
  // The index is written as the address's last three bytes: 65502 gives 10.0.255.222. Each client
  // has an address of its own, so no filter hides another. The rate of 8 is the least that is not
  // written as 0kbps; the row with 7 shows that error.
  for (int i = 0; i < n; ++i)
    clients.push_back(client(("c" + std::to_string(i)).c_str(),
                             "dst { 10." + std::to_string(i / 65536) + "." +
                                 std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                                 "/32; };",
                             8, 8));
  // The class is wide enough for all of them: 65503 clients at 8 kbit/s ask for 524024, far below
  // 100000000, so no overbooking warning gets in.
  return file(clients, "bandwidth 100000000; limit 100000000; burst 2; priority 1;");
}

// The rows' numbers can be worked out from their text. In overbooked_class two clients at 600 ask
// for 1200 of the class's 1000. In leaf_queue_hold, 20 packets of 1500 bytes are 240000 bits,
// which take 2.4 ms at 100000 kbit/s; 20 ms at that rate are 250000 bytes, or 166.7 such packets,
// hence the advice of 167. The same row expects nothing for client own, whose 200 packets last 24
// ms, or for clients slow and codel, and a warning printed for them would fail it.
INSTANTIATE_TEST_SUITE_P(
    Findings, Check,
    testing::Values(
        check_case{"office", office, 0, {}, {"--rate", "2048", "--limit", "4096"}},
        check_case{"client_limit_below_bandwidth",
                   file({client("a", "dst { 10.0.0.1/32; };", 300, 200)}),
                   1,
                   {{4, "error", {"client a", "limit 200 is below its bandwidth 300"}}}},
        check_case{"class_limit_below_bandwidth",
                   file({client("a", "dst { 10.0.0.1/32; };")},
                        "bandwidth 1000; limit 500; burst 2; priority 1;"),
                   1,
                   {{3, "error", {"class lan", "limit 500 is below its bandwidth 1000"}}}},
        check_case{"rate_written_as_zero",
                   file({client("a", "dst { 10.0.0.1/32; };", 7, 200)}),
                   1,
                   {{4, "error", {"bandwidth 7", "rate 0kbps"}}}},
        check_case{"no_default",
                   "class lan { bandwidth 100; limit 200; burst 2; priority 1; };\n",
                   1,
                   {{0, "error", {"no default section"}}}},
        check_case{"empty", "", 1, {{0, "error", {"no class"}}, {0, "error", {"no default"}}}},
        check_case{"overbooked_class",
                   file({client("a", "dst { 10.0.0.1/32; };", 600, 700),
                         client("b", "dst { 10.0.0.2/32; };", 600, 700)}),
                   0,
                   {{2, "warning", {"class lan is overbooked", "1200", "1000"}}}},
        check_case{"above_root_rate",
                   file({client("a", "dst { 10.0.0.1/32; };")}),
                   0,
                   {{2, "warning", {"1064", "above --rate 1000"}},
                    {3, "warning", {"limit 2000 is above --limit 1500"}}},
                   {"--rate", "1000", "--limit", "1500"}},
        check_case{"client_limit_above_class",
                   file({client("a", "dst { 10.0.0.1/32; };", 100, 3000)}),
                   0,
                   {{4, "warning", {"client a", "limit 3000", "class lan"}}}},
        check_case{"strict",
                   file({client("a", "dst { 10.0.0.1/32; };", 100, 3000)}),
                   1,
                   {{4, "warning", {"limit 3000"}}},
                   {"--strict"}},
        check_case{
            "same_address_twice",
            file({client("a", "dst { 10.0.0.1/32; };"), client("b", "dst { 10.0.0.1/32; };")}),
            0,
            {{5, "warning", {"client b", "no packet reaches", "client a (line 4)"}}}},
        check_case{"prefix_inside_earlier",
                   file({client("a", "dst { 10.0.0.0/8; };"),
                         client("b", "dst { 10.1.0.0/16 80; 11.0.0.1/32; };")}),
                   0,
                   {{5, "warning", {"dst entry 10.1.0.0/16 80 never matches", "line 4"}}}},
        check_case{
            "narrower_earlier_ports_leave_the_rest",
            file({client("a", "dst { 10.0.0.0/8 80; };"), client("b", "dst { 10.1.0.0/16; };"),
                  client("c", "dst { 10.2.0.0/16 80,443; };")}),
            0,
            {}},
        check_case{"wildcard_with_port_takes_everything",
                   file({client("dns", "dst { 0.0.0.0/0 53; };"),
                         client("b", "dst { 10.3.0.0/16 53; 10.3.0.0/16; };")}),
                   0,
                   {{5, "warning", {"dst entry 10.3.0.0/16 53 never matches", "client dns"}}}},
        check_case{"pair_inside_a_destination",
                   file({client("a", "dst { 10.0.0.0/8; };"),
                         client("b", "dst { 10.1.0.0/16; }; src { 192.168.0.0/16 25; };")}),
                   0,
                   {{5, "warning", {"client b", "no packet reaches"}}}},
        check_case{
            "mark_narrows",
            file({client("a", "mark 5; dst { 10.0.0.0/8; };"), client("b", "dst { 10.1.0.0/16; };"),
                  client("c", "mark 5; dst { 10.2.0.0/16; };")}),
            0,
            {{6, "warning", {"client c", "no packet reaches", "client a"}}}},
        // `upload N M;`: a ceiling below the rate is refused by tc, in a
        // client (line 4) or in a class (its statement on line 3); M = N and
        // no M are fine.
        check_case{
            "upload_ceiling_below_rate",
            file({client("a", "upload 2000 1000; dst { 10.0.0.1/32; };"),
                  client("b", "upload 2000 2000; dst { 10.0.0.2/32; };"),
                  client("c", "upload 2000; dst { 10.0.0.3/32; };")},
                 "bandwidth 1000; limit 2000; burst 2; priority 1; upload 3000 2999;"),
            1,
            {{3, "error", {"class lan: upload 3000 2999", "below the rate", "upload 3000 3000"}},
             {4, "error", {"client a: upload 2000 1000", "below the rate"}}}},
        check_case{"client_without_filters",
                   file({client("up", "upload 50;"), client("m", "mark 0;")}),
                   0,
                   {{4, "warning", {"client up", "no filter"}},
                    {4, "warning", {"upload 50 is not policed"}},
                    {5, "warning", {"client m", "no filter"}}}},
        check_case{"duplicate_names",
                   "class default { bandwidth 64; };\n"
                   "class lan { bandwidth 100; limit 200; burst 2; priority 1;\n" +
                       client("a", "dst { 10.0.0.1/32; };", 10, 20) + "};\n" +
                       "class lan { bandwidth 100; limit 200; burst 2; priority 1;\n" +
                       client("a", "dst { 10.0.0.2/32; };", 10, 20) + "};\n",
                   0,
                   {{5, "warning", {"class name lan", "line 2"}},
                    {6, "warning", {"client name a", "line 3"}}}},
        check_case{"refused_entries",
                   file({client("a",
                                "dst { 192.168.1.300/32; 10.0.0.0/33; 10.1.0.0/16 70000; "
                                "10.2.0.0/16 80; };")}),
                   1,
                   {{4, "error", {"192.168.1.300/32", "300 is above 255"}},
                    {4, "error", {"10.0.0.0/33", "at most 32"}},
                    {4, "error", {"port 70000 is above 65535"}}}},
        check_case{"octal",
                   file({client("a", "dst { 192.168.010.0/24; 10.1.0.0/024; 10.2.0.0/08; };"),
                         client("b", "src { 192.168.08.0/24; 10.3.0.0/00; };")}),
                   1,
                   {{4, "warning", {"192.168.010.0/24", "as 192.168.8.0"}},
                    {4, "error", {"/024 as /20"}},
                    {4, "error", {"refuses the prefix /08"}},
                    {5, "error", {"08 starts with 0"}},
                    {5, "warning", {"/00 starts with 0"}}}},
        check_case{"priority_and_marks",
                   file({client("a", "dst { 10.0.0.1/32; };", 100, 200, 9), client("m", "mark 7;"),
                         client("big", "mark 70000;")}),
                   1,
                   {{4, "warning", {"priority 9 is above 7"}},
                    {5, "warning", {"client m", "mark alone", "CONFIG_CLS_U32_MARK"}},
                    {6, "error", {"Mark above 65535", "70000"}}}},
        check_case{"que_words",
                   "class default { bandwidth 64; };\n"
                   "class a { bandwidth 100; limit 200; burst 2; priority 1; que sfqq; };\n"
                   "class b { bandwidth 100; limit 200; burst 2; priority 1; que tbf; };\n"
                   "class c { bandwidth 100; limit 200; burst 2; priority 1; que PFIFO; };\n"
                   "class d { bandwidth 100; limit 200; burst 2; priority 1; que ingress; };\n"
                   "class e { bandwidth 100; limit 200; burst 2; priority 1; que sfq; };\n",
                   1,
                   {{2, "error", {"que sfqq", "no queueing discipline"}},
                    {3, "error", {"que tbf", "without parameters"}},
                    {4, "error", {"did you mean pfifo?"}},
                    {5, "error", {"ingress", "leaf"}}}},
        // A client's que is judged as a class's, and given parameters the
        // kinds tc refuses bare are taken.
        check_case{
            "client_que_words",
            file({client("a", "que sfqq; dst { 10.0.0.1/32; };"),
                  client("b", "que tbf rate 1mbit burst 10kb latency 20ms; dst { 10.0.0.2/32; };"),
                  client("c", "que ingress; dst { 10.0.0.3/32; };")}),
            1,
            {{4, "error", {"client a: que sfqq", "no queueing discipline"}},
             {6, "error", {"client c: que ingress", "leaf"}}}},
        // How long a fifo leaf holds at the client's limit, with the size
        // that would hold 20 ms; the client's que before its class's.
        check_case{"leaf_queue_hold",
                   "class default { bandwidth 64; };\nclass lan {\n"
                   "  bandwidth 900000; limit 900000; burst 2; priority 1; que pfifo limit 20;\n"
                   "  client small { bandwidth 100000; limit 100000; burst 2; priority 1; "
                   "dst { 10.0.0.1/32; }; };\n"
                   "  client own { bandwidth 100000; limit 100000; burst 2; priority 1;\n"
                   "    que pfifo limit 200; dst { 10.0.0.2/32; }; };\n"
                   "  client bytes { bandwidth 100000; limit 100000; burst 2; priority 1;\n"
                   "    que bfifo limit 32kb; dst { 10.0.0.3/32; }; };\n"
                   "  client slow { bandwidth 1000; limit 1000; burst 2; priority 1; "
                   "dst { 10.0.0.4/32; }; };\n"
                   "  client codel { bandwidth 100000; limit 100000; burst 2; priority 1;\n"
                   "    que fq_codel limit 10; dst { 10.0.0.5/32; }; };\n"
                   "};\n",
                   0,
                   {{3,
                     "warning",
                     {"client small: its leaf queue (pfifo limit 20) holds 2.4 ms at its limit "
                      "of 100000 kbit/s, under 5 ms",
                      "que pfifo limit 167; holds 20 ms"}},
                    {8,
                     "warning",
                     {"client bytes: its leaf queue (bfifo limit 32kb) holds 2.6 ms",
                      "que bfifo limit 250000;"}}}},
        check_case{"unknown_statement_names_the_word",
                   "class default { bandwidth 64; };\nclass web {\n  bandwidth 512; limit "
                   "1024; burst 2; priority 1;\n  mtu 10;\n};\n",
                   1,
                   {{4, "error", {"Unknown statement", "stopped at \"mtu\""}}}},
        check_case{"duplicate_value_names_the_number",
                   file({client("a", "bandwidth 256; dst { 10.0.0.1/32; };")}),
                   1,
                   {{4, "error", {"Duplicate bandwidth", "stopped at \"256\""}}}},
        check_case{"missing_statements_names_the_close",
                   "class default { bandwidth 64; };\nclass web { bandwidth 512; limit 1024; "
                   "burst 2;\n};\n",
                   1,
                   {{3, "error", {"Missing one or more statements", "stopped at \"};\""}}}},
        check_case{"windows_line_ends",
                   "class default { bandwidth 64; };\r\n",
                   1,
                   {{1, "error", {"stopped at \"\\r\"", "sed"}}}},
        check_case{"cut_off",
                   "class default { bandwidth 64; };\nclass lan { bandwidth 100; limit 200; "
                   "burst 2; priority 1;\n" +
                       client("a", "dst { 10.0.0.1/32; };") + "  client b { bandwidth 1;\n",
                   1,
                   {{4, "error", {"ends inside client b of class lan"}}}},
        check_case{"class_ids_end_at_fffe",
                   case_text([] { return many_clients(65503); }),
                   1,
                   {{65506, "error", {"client c65502", "1:0xffff", "1:0xfffe"}}}},
        check_case{"class_ids_fit", case_text([] { return many_clients(65502); }), 0, {}}));

// A client with its own burst.
std::string bursting(const char *name, int bandwidth, int limit, int burst,
                     const std::string &more = "") {
  // The last byte of the address is the code of the name's first letter: "a" gives 10.0.0.97.
  // Names in one file must therefore differ in that letter, or the later client is reported as
  // unreachable. The text in more goes before dst and needs its own semicolon.
  return "  client " + std::string(name) + " { bandwidth " + std::to_string(bandwidth) +
         "; limit " + std::to_string(limit) + "; burst " + std::to_string(burst) +
         "; priority 1; " + more + "dst { 10.0.0." + std::to_string(name[0]) + "/32; }; };\n";
}

// Wide enough that clients of nearly 14 Gbit/s stay inside it: two at 13981013 kbit/s ask for
// 27962026 of the 30000000. The rows that use it then show burst and leaf queue findings alone,
// without overbooking or a limit above the class's.
const char *const wide_class = "bandwidth 30000000; limit 30000000; burst 2; priority 1;";

// Bursts: what tc refuses (from 4194304 KB), what it wraps (more than 2^32
// ticks at the rate), and bursts that carry a class past its ceiling.
INSTANTIATE_TEST_SUITE_P(
    Bursts, Check,
    testing::Values(
        // Three 100 Mbit/s plans with burst 0 in a 60 Mbit/s class.
        check_case{"subscribers_pass_their_class",
                   file({bursting("a", 20000, 100000, 0), bursting("b", 20000, 100000, 0),
                         bursting("c", 20000, 100000, 0)},
                        "bandwidth 60000; limit 60000; burst 2; priority 1;"),
                   0,
                   {{4, "warning", {"client a", "limit 100000 is above the limit 60000"}},
                    {5, "warning", {"client b", "limit 100000 is above the limit 60000"}},
                    {6, "warning", {"client c", "limit 100000 is above the limit 60000"}},
                    {4,
                     "warning",
                     {"client a: burst 0 (30 % of its limit 100000: 29999 KB) lasts 2.46 s",
                      "29999 x 8 x 1024 bits / 100000 x 1000 bit/s",
                      "class lan passes its limit 60000", "send 300000 without borrowing"}},
                    {5, "warning", {"client b: burst 0", "2.46 s"}},
                    {6, "warning", {"client c: burst 0", "2.46 s"}},
                    {4, "warning", {"client a: its leaf queue (pfifo limit 5) holds 0.6 ms"}},
                    {5, "warning", {"client b: its leaf queue"}},
                    {6, "warning", {"client c: its leaf queue"}}}},
        check_case{"own_burst_passes_the_class",
                   file({bursting("a", 1000, 8000, 3000)}),
                   0,
                   {{4, "warning", {"client a", "limit 8000 is above the limit 2000"}},
                    {4, "warning", {"client a: burst 3000 KB lasts 3.07 s", "passes its limit"}}}},
        // The worked example's shape: their limits fit in the class's.
        check_case{"long_bursts_inside_the_ceiling",
                   file({bursting("a", 256, 512, 0), bursting("b", 128, 1000, 0)},
                        "bandwidth 1024; limit 2048; burst 0; priority 1;"),
                   0,
                   {}},
        // A client above the class's limit with a short burst borrows, and
        // the class holds it: the long burst of 2 KB at 16 kbit/s fits.
        check_case{"short_bursts_borrow",
                   file({bursting("a", 8, 16, 2), bursting("b", 100, 3000, 2)}),
                   0,
                   {{5, "warning", {"client b", "limit 3000 is above the limit 2000"}}}},
        check_case{
            "client_burst_refused",
            file({bursting("a", 200000, 200000, 4194304), bursting("b", 200000, 200000, 4194303)},
                 wide_class),
            1,
            {{4, "error", {"client a: tc refuses \"burst 4194304k\"", "4 GiB"}},
             {4, "warning", {"client a: its leaf queue"}},
             {5, "warning", {"client b: its leaf queue"}}}},
        check_case{
            "zero_burst_refused",
            file({bursting("a", 13981013, 13981014, 0), bursting("b", 13981013, 13981013, 0)},
                 wide_class),
            1,
            {{4,
              "error",
              {"client a: burst 0 with limit 13981014 gives \"burst 4194304k\"",
               "from limit 13981014 up"}},
             {4, "warning", {"client a: its leaf queue"}},
             {5, "warning", {"client b: its leaf queue"}}}},
        check_case{"class_burst_refused_takes_the_root",
                   file({client("a", "dst { 10.0.0.1/32; };")},
                        "bandwidth 1000; limit 2000; burst 4194304; priority 1;"),
                   1,
                   {{3, "error", {"class lan: tc refuses \"burst 4194304k\""}},
                    {3, "note", {"root class and the default class", "every class below"}}}},
        check_case{"upload_burst_refused",
                   file({bursting("a", 1000, 2000, 2, "upload 14000000; ")}),
                   1,
                   {{4,
                     "error",
                     {"client a: upload 14000000", "\"burst 4199999k\"", "13981014 or more"}}}},
        check_case{"client_buffer_wraps",
                   file({bursting("a", 64, 64, 2148), bursting("b", 64, 64, 2147)}),
                   1,
                   {{4,
                     "error",
                     {"client a: burst 2148 KB lasts 274.94 s at its rate 8kbps (bandwidth 64)",
                      "274.88 s", "tc wraps", "a burst of 528 bytes"}}}},
        check_case{
            "default_buffer_wraps",
            file({client("a", "dst { 10.0.0.1/32; };")},
                 "bandwidth 7161; limit 7161; burst 0; priority 1;"),
            1,
            {{1,
              "error",
              {"the default class (given the largest class burst, of class lan): burst 0 (30 % of "
               "its limit 7161: 2148 KB)",
               "(default bandwidth 64)", "528 bytes"}}}},
        check_case{"default_buffer_holds",
                   file({client("a", "dst { 10.0.0.1/32; };")},
                        "bandwidth 7160; limit 7160; burst 0; priority 1;"),
                   0,
                   {}},
        check_case{"root_buffer_wraps",
                   file({client("a", "dst { 10.0.0.1/32; };")},
                        "bandwidth 1000; limit 2000; burst 2148; priority 1;"),
                   1,
                   {{1, "error", {"the default class", "tc wraps"}},
                    {3, "error", {"the root class", "(--rate 64)", "tc wraps"}},
                    {2, "warning", {"above --rate 64"}}},
                   {"--rate", "64"}}));

// IPv6 entries: shadowing within IPv6 only, pairs of one IP version, the
// wildcard ::, mapped addresses, and what the reader refuses.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, Check,
    testing::Values(
        check_case{"dual_stack_clean",
                   file({client("a", "dst { 10.0.0.1/32; 2001:db8:100::/56; };"),
                         client("b", "dst { 10.0.0.2/32 80; 2001:db8:200::/56 80; };")}),
                   0,
                   {}},
        check_case{"ipv6_prefix_inside_earlier",
                   file({client("a", "dst { 2001:db8::/32; };"),
                         client("b", "dst { 2001:db8:100::/56 443; 2001:db9::1; };")}),
                   0,
                   {{5, "warning", {"dst entry 2001:db8:100::/56 443 never matches", "line 4"}}}},
        check_case{
            "same_ipv6_address_twice",
            file({client("a", "src { 2001:db8::5; };"), client("b", "src { 2001:db8::5/128; };")}),
            0,
            {{5, "warning", {"client b", "no packet reaches", "client a (line 4)"}}}},
        check_case{"versions_never_shadow_each_other",
                   file({client("all4", "dst { 0.0.0.0/0; };"), client("v6", "dst { ::/0 53; };"),
                         client("later6", "dst { 2001:db8::/32; };")}),
                   0,
                   {}},
        check_case{"ipv6_wildcard_with_a_port",
                   file({client("dns", "dst { ::/0 53; };"),
                         client("b", "dst { 2001:db8::/32 53; 2001:db8::/32; };")}),
                   0,
                   {{5, "warning", {"dst entry 2001:db8::/32 53 never matches", "client dns"}}}},
        check_case{"wildcard_spelt_with_a_length",
                   file({client("a", "dst { 0::/64 53; };")}),
                   0,
                   {{4, "warning", {"takes any IPv6 address"}}}},
        check_case{"unpaired_versions",
                   file({client("a", "dst { 2001:db8::1; 10.0.0.1/32; }; src { 10.9.0.0/16; };"),
                         client("b", "dst { 2001:db8::2; }; src { 10.9.0.0/16; };")}),
                   0,
                   {{4, "warning", {"dst entry 2001:db8::1 never matches", "none of them is IPv6"}},
                    {5, "warning", {"client b", "no packet reaches", "own IP version"}}}},
        check_case{"mapped_and_port_above",
                   file({client("a", "dst { ::ffff:10.0.0.1; 2001:db8::1 70000; };")}),
                   1,
                   {{4, "warning", {"IPv4-mapped"}}, {4, "error", {"port 70000"}}}},
        check_case{"invalid_ipv6_stops_the_reader",
                   file({client("a", "dst { 2001:db8::/129; };")}),
                   1,
                   {{4, "error", {"IPv6 prefix above 128", "2001:db8::/129"}}}}));

// `id N;`: the range in decimal, an id asked twice, and the first ids, which
// the classes take (class lan is the one class of file(): id 32).
INSTANTIATE_TEST_SUITE_P(
    AskedIds, Check,
    testing::Values(
        check_case{
            "asked_ids_clean",
            file({client("a", "id 33; dst { 10.0.0.1/32; };"), client("b", "dst { 10.0.0.2/32; };"),
                  client("c", "id 65534; dst { 10.0.0.3/32; };")}),
            0,
            {}},
        check_case{"asked_id_outside",
                   file({client("a", "id 31; dst { 10.0.0.1/32; };"),
                         client("b", "id 65535; dst { 10.0.0.2/32; };"),
                         client("c", "id 0; dst { 10.0.0.3/32; };")}),
                   1,
                   {{4, "error", {"client a: id 31 is outside the class ids, 32 to 65534"}},
                    {5, "error", {"client b: id 65535 is outside", "1:0x20 to 1:0xfffe"}},
                    {6, "error", {"client c: id 0 is outside"}}}},
        check_case{"asked_id_twice",
                   file({client("a", "id 40; dst { 10.0.0.1/32; };"),
                         client("b", "id 41; dst { 10.0.0.2/32; };"),
                         client("c", "\nid 40; dst { 10.0.0.3/32; };")}),
                   1,
                   {{7, "error", {"client c: id 40 is asked for by client a (line 4) too"}}}},
        check_case{"asked_id_of_a_class",
                   "class default { bandwidth 64; };\n"
                   "class lan { bandwidth 1000; limit 2000; burst 2; priority 1;\n" +
                       client("a", "id 33; dst { 10.0.0.1/32; };") +
                       "};\nclass wan { bandwidth 1000; limit 2000; burst 2; priority 1;\n" +
                       client("b", "id 32; dst { 10.0.0.2/32; };") +
                       client("c", "id 34; dst { 10.0.0.3/32; };") + "};\n",
                   1,
                   {{3, "error", {"client a: id 33 is class wan's", "32 to 33 here"}},
                    {6, "error", {"client b: id 32 is class lan's"}}}}));

// Calls check_cfg directly, since run() would try to create the file first. The directory does not
// exist, so opening fails; check_cfg then returns before any check or summary, and the output is
// just these two lines.
TEST(CheckFile, UnreadableIsStatusTwo) {
  reader_reset();
  check_options o;
  const std::string path = testing::TempDir() + "/no/such.cfg";
  o.cfg_file = path.c_str();
  testing::internal::CaptureStdout();
  EXPECT_EQ(check_cfg(o), 2);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      path + ": error: cannot open it: No such file or directory\n" + path + ": not checked\n");
}

// An entry counts once for each of its ports, or once without ports, and a dst entry multiplies
// with each src entry. Client c's (2 + 1) x (3 + 1) makes 12, and with a's 3 and b's 2 the total
// is 17. Police filters stand outside that total.
TEST(CheckFile, SummaryCountsFiltersAsBandgenWritesThem) {
  const outcome r =
      run("counts",
          file({client("a", "dst { 10.0.0.1/32 80,443; 10.0.0.2/32; };"),
                client("b", "upload 64; dst { 10.0.1.0/24; 10.0.2.0/24 25; };"),
                client("c",
                       "dst { 10.1.0.0/16 1,2; 10.2.0.0/16; }; src { 10.9.0.0/16 3,4,5; "
                       "10.8.0.0/16; };")}),
          {});
  // a: 3; b: 2 and 2 police lines; c: 2x3 + 2 + 3 + 1 pairs' lines.
  EXPECT_EQ(r.lines.back(),
            ": 0 errors, 0 warnings; 1 class, 3 clients; 17 filters in 1 u32 "
            "priority; 2 police filters in 1 u32 priority");
}

// The summary asks for the priorities of IPv4 and IPv6 filters separately and adds them, so even
// one filter of each version makes two priorities.
TEST(CheckFile, Ipv6FiltersTakePrioritiesOfTheirOwn) {
  const outcome r = run("counts6",
                        file({client("a", "upload 64; dst { 10.0.0.1/32; 2001:db8::/56 80,443; };"),
                              client("b", "dst { 2001:db8:1::/56; }; src { 2001:db8:9::1; };")}),
                        {});
  // Client a has one IPv4 filter and two IPv6 ones, for ports 80 and 443, and b's IPv6 pair is the
  // fourth. Ports do not multiply police filters: the 2 are one for each of a's dst entries.
  EXPECT_EQ(r.lines.back(),
            ": 0 errors, 0 warnings; 1 class, 2 clients; 4 filters in 2 u32 "
            "priorities; 2 police filters in 2 u32 priorities");
}

}  // namespace

// Several classes of one-address clients: `sizes` clients in each, class n
// in 10.0.n.0/24, and `extra` in the last class.
std::string classes_of(const std::vector<int> &sizes, const std::string &extra = "") {
  std::string text = "class default { bandwidth 64; };\n";
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    text +=
        "class k" + std::to_string(n) + " {\n  bandwidth 1000; limit 2000; burst 0; priority 1;\n";
    // Hosts count from 1, and a class stays within its own /24, so the classes' destinations are
    // apart until extra joins them. Sizes must stay at 255 or less for the last byte to be valid.
    for (int i = 0; i < sizes[n]; ++i)
      text += client(("k" + std::to_string(n) + "c" + std::to_string(i)).c_str(),
                     "dst { 10.0." + std::to_string(n) + "." + std::to_string(i + 1) + "/32; };");
    // The extra client comes after all the others, so a wide prefix in it hides none of them.
    if (n + 1 == sizes.size()) text += extra;
    text += "};\n";
  }
  return text;
}

// Goes from a split that balances to two that cannot: an overlapping destination, and a client
// selected by its mark alone. The first run pins the number of lines; the later two only look for
// the sentences they need.
TEST(CheckShards, SaysWhereEachClassGoesAndWhatHoldsTheShardsBack) {
  // Even groups: every class placed, no warning.
  outcome r = run("shards_even", classes_of({2, 2, 2, 2}), {"--shards", "2"});
  EXPECT_EQ(r.status, 0);
  // Four notes, one for each class, and the summary: a warning would make a sixth line, though it
  // would leave the status at 0.
  EXPECT_EQ(r.lines.size(), 5u);
  EXPECT_EQ(r.lines[0], ":2: note: class k0 goes to shard 0 (classes 2:*), a group of its own");
  // Cut from "note" on, so the line number of k1 does not matter here. If the word were absent,
  // find() would give npos and substr would throw.
  EXPECT_EQ(r.lines[1].substr(r.lines[1].find("note")),
            "note: class k1 goes to shard 1 (classes 3:*), a group of its own");

  // A /23 over two classes' hosts joins them with its own; the group
  // outweighs its share.
  r = run("shards_overlap", classes_of({3, 3, 1, 1}, client("wide", "dst { 10.0.0.0/23; };")),
          {"--shards", "4"});
  EXPECT_EQ(r.status, 0);
  std::string all;
  for (const std::string &l : r.lines) all += l + "\n";
  EXPECT_NE(all.find("note: class k3 goes to shard 0 (classes 2:*), with class k0: their "
                     "destinations overlap"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(": warning: shard 0 carries 8 of the 9 clients, more than its share of 3"),
            std::string::npos)
      << all;

  // A client selected by its mark alone: one group, said once.
  r = run("shards_mark", classes_of({1, 1}, client("m", "mark 7;")), {"--shards", "2", "--strict"});
  // Only --strict makes this 1: the run has warnings and no error.
  EXPECT_EQ(r.status, 1);
  // The string still holds the run before; without this a sentence from there could pass the next
  // search.
  all.clear();
  for (const std::string &l : r.lines) all += l + "\n";
  EXPECT_NE(all.find(": warning: class k1: client m is selected by its mark alone, so its "
                     "traffic may go to any destination; every class then shares one shard of 2"),
            std::string::npos)
      << all;
}

// Shards kept in the id file hold each class where it was; a shard that
// drifted past its share is warned of, with the way to balance anew.
TEST(CheckShards, KeptShardsAreCheckedAsBandgenKeepsThem) {
  const std::string ids = testing::TempDir() + "/check_kept.ids";
  const auto text = [](const outcome &r) {
    std::string all;
    for (const std::string &l : r.lines) all += l + "\n";
    return all;
  };
  // Puts all four classes on shard 0, against the even split the test above gets without a file:
  // there k1 went to shard 1. A note with k1 on shard 0 thus shows that the file was followed.
  std::ofstream(ids) << "shards 2\nshard 0 k0\nshard 0 k1\nshard 0 k2\nshard 0 k3\n";
  outcome r = run("shards_kept", classes_of({2, 2, 2, 2}), {"--shards", "2", "--ids", ids.c_str()});
  std::string all = text(r);
  EXPECT_EQ(r.status, 0) << all;
  EXPECT_NE(all.find("note: class k1 goes to shard 0 (classes 2:*), a group of its own"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(": warning: shard 0 carries 8 of the 8 clients, more than its share of 4"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(": note: the shards are kept in " + ids +
                     " as the file changes: bandgen --rebalance (bandshape-apply --full) "
                     "balances them anew"),
            std::string::npos)
      << all;

  // Kept for another count: balanced as without the file.
  r = run("shards_kept3", classes_of({2, 2, 2, 2}), {"--shards", "3", "--ids", ids.c_str()});
  all = text(r);
  // The file says 2 shards and the run asks for 3, so it is passed over without a message.
  // Searching for "kept" works because run() cut off the path, which holds that word itself in
  // check_shards_kept3.cfg.
  EXPECT_EQ(all.find("kept"), std::string::npos) << all;
  EXPECT_NE(all.find("note: class k1 goes to shard 1"), std::string::npos) << all;

  // Opening the stream truncates the file, so the first contents are gone. A count of 2 allows
  // shards 0 and 1, and the second line names shard 2.
  std::ofstream(ids) << "shards 2\nshard 2 k0\n";
  r = run("shards_bad_ids", classes_of({2, 2}), {"--shards", "2", "--ids", ids.c_str()});
  // An id file that cannot be read counts as an error of the check, status 1, and not as the
  // unreadable configuration's 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(text(r).find(": error: class ids " + ids + " line 2: not \"shards COUNT\""),
            std::string::npos)
      << text(r);
}
