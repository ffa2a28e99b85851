// read_cfg as the programs use it: its result, the fallback to standard
// input, the fatal paths that end the process, large and hostile input, and
// reading several files in one process.
#include "reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "list_dump.h"
#include "lists.h"
#include "reader_test_support.h"

namespace {

const std::string data_dir = READER_DATA_DIR;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The worked example: the whole office file, then the same file without
// lab's priority, then with a second bandwidth for office on line 11.
struct example_case {
  const char *file;
  int status;
};

class ExampleTest : public testing::TestWithParam<example_case> {};

// The golden file has the layout that reader_probe prints: the messages, a line with two dashes,
// then the lists.
TEST_P(ExampleTest, MatchesGoldenLists) {
  std::string base = data_dir + "/" + GetParam().file;
  read_outcome got = read_path(base + ".cfg");
  EXPECT_EQ(got.status, GetParam().status);
  EXPECT_EQ(got.output + "--\n" + got.lists, slurp(base + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Office, ExampleTest,
                         testing::Values(example_case{"office_example", 0},
                                         example_case{"missing_priority", 1},
                                         example_case{"duplicate_bandwidth", 1}),
                         [](const auto &info) { return std::string(info.param.file); });

// What a child process did: its exit status and its two output streams.
struct child_outcome {
  int exit_status = -1;
  std::string out, err;
};

// Runs `body` in a child with standard input from `input`, standard output
// and error captured; the child exits with what `body` returns.
child_outcome run_child(const std::string &input, const std::function<int()> &body) {
  // All three streams go through files, not pipes, so the parent can simply wait for the child and
  // read them afterwards; no full pipe can block either side.
  std::string in_path = write_temp_file(input);
  std::string out_path = write_temp_file("");
  std::string err_path = write_temp_file("");
  // Whatever is still buffered would be copied by fork and written once by each process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    // Replacing descriptors 0, 1 and 2 redirects stdin, stdout and stderr without touching the
    // FILE objects, so the reader runs as it would under a shell redirection.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The child inherits the lists and scanner state that earlier tests left in the parent.
    reader_reset();
    int status = body();
    // _exit does not flush stdio, so it is done here. A fatal condition never gets this far: the
    // default handler leaves through std::exit, which flushes by itself.
    std::fflush(nullptr);
    _exit(status);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  child_outcome result;
  // Death by a signal becomes 128 plus its number, as shells report it: an abort, signal 6, gives
  // 134, which no expected status here equals.
  result.exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  for (const auto &p : {in_path, out_path, err_path}) std::remove(p.c_str());
  return result;
}

// The child's exit status carries two facts, the result in the tens and the closed descriptor in
// the units: read_substituted is 2, so 21 is expected.
TEST(ReadCfg, UnopenableFileFallsBackToStandardInput) {
  child_outcome got = run_child(slurp(data_dir + "/office_example.cfg"), [] {
    int status = read_cfg("/nonexistent/qos.cfg");
    std::fputs(dump_lists().c_str(), stdout);
    // Standard input was closed after the scan.
    errno = 0;
    // fcntl fails with EBADF only when the descriptor is not open.
    bool closed = fcntl(0, F_GETFD) == -1 && errno == EBADF;
    return status * 10 + (closed ? 1 : 0);
  });
  // A clean configuration, but not from the file asked for; standard input
  // closed.
  EXPECT_EQ(got.exit_status, read_substituted * 10 + 1);
  EXPECT_EQ(got.err,
            "reader_tests: cannot open /nonexistent/qos.cfg: No such file or directory; "
            "reading standard input\n");
  std::string golden = slurp(data_dir + "/office_example.out");
  // The child prints the lists alone, so the golden text is compared from just after its
  // separator, which is 3 characters long.
  EXPECT_EQ(got.out, golden.substr(golden.find("--\n") + 3));
}

TEST(ReadCfg, UnopenableFileWithATerminalReadsNothing) {
  // A pseudo-terminal makes isatty true without a real terminal. The other side can be opened only
  // after grantpt and unlockpt, and O_NOCTTY keeps it from becoming the controlling terminal of
  // the test.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string terminal = ptsname(master);
  child_outcome got = run_child("", [&] {
    int tty = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    // Takes the place of the empty file that run_child put on descriptor 0.
    dup2(tty, 0);
    int status = read_cfg("/nonexistent/qos.cfg");
    std::fputs(dump_lists().c_str(), stdout);
    // Left open: the terminal is not the reader's to close.
    return status * 10 + (fcntl(0, F_GETFD) == -1 ? 0 : 1);
  });
  close(master);
  // read_nothing is 3 and the descriptor is still open, which makes 31.
  EXPECT_EQ(got.exit_status, read_nothing * 10 + 1);
  EXPECT_EQ(got.err,
            "reader_tests: cannot open /nonexistent/qos.cfg: No such file or directory; "
            "standard input is a terminal, nothing read\n");
  EXPECT_EQ(got.out, "default_bandwidth 0\n");
}

// An error in the substituted input gives read_failed, not read_substituted: the fallback turns
// only a clean read into the special result.
TEST(ReadCfg, ErrorOnStandardInputIsReported) {
  child_outcome got = run_child("class c { bandwidth 1; bandwidth 1;",
                                [] { return read_cfg("/nonexistent/qos.cfg"); });
  EXPECT_EQ(got.exit_status, 1);
  EXPECT_EQ(got.out, "Error at line 1 (Duplicate bandwidth).\n ");
}

// The real fatal path: one line on standard error, exit status 2.
struct fatal_case {
  const char *label;
  // A function, not a string, so that the temporary files are written when the case runs and not
  // while the tests are being registered.
  std::function<std::string()> path;  // the file to read
  std::string err;                    // expected diagnostic, %s for the path
};

void PrintTo(const fatal_case &c, std::ostream *os) { *os << c.label; }

class FatalTest : public testing::TestWithParam<fatal_case> {};

// The child keeps the default fatal handler, so the real exit is exercised. If read_cfg came back
// instead, the body's 0 would fail the status check.
TEST_P(FatalTest, ExitsWithStatus2AndOneLine) {
  std::string path = GetParam().path();
  child_outcome got = run_child("", [&] {
    read_cfg(path.c_str());
    return 0;
  });
  std::string expected = GetParam().err;
  expected.replace(expected.find("%s"), 2, path);
  EXPECT_EQ(got.exit_status, 2);
  EXPECT_EQ(got.err, expected);
  EXPECT_EQ(got.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Process, FatalTest,
    testing::Values(
        fatal_case{"directory", [] { return testing::TempDir(); },
                   "reader_tests: cannot read %s: Is a directory\n"},
        fatal_case{"unreadable device", [] { return std::string("/proc/self/mem"); },
                   "reader_tests: cannot read %s: Input/output error\n"},
        fatal_case{"16383 newlines", [] { return write_temp_file(std::string(16383, '\n')); },
                   "reader_tests: %s: line 1: text too long to scan (over 16382 characters)\n"},
        fatal_case{"megabyte name",
                   [] { return write_temp_file("\nclass " + std::string(1 << 20, 'n')); },
                   "reader_tests: %s: line 2: text too long to scan (over 16382 characters)\n"}));

TEST(ReadCfg, OutOfMemoryIsFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator does not keep to the data limit";
#else
  // A child with a small data limit reads endless long entries from a pipe.
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  std::string err_path = write_temp_file("");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // With its own copy of the write end open, the child would never see the end of input if the
    // parent stopped feeding.
    close(feed[1]);
    dup2(feed[0], 0);
    dup2(open(err_path.c_str(), O_WRONLY | O_TRUNC), 2);
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    // 128 MiB, enough to start reading but soon used up by the stored entries. The limit is set in
    // the child alone, so the test program keeps its own.
    limit.rlim_cur = 128 << 20;
    setrlimit(RLIMIT_DATA, &limit);
    reader_reset();
    read_cfg_stream(stdin, "standard input");
    _exit(0);
  }
  // The child must hold the only read end: once it exits, the parent's next write then fails
  // instead of blocking on a full pipe.
  close(feed[0]);
  // Ignored so that writing to the dead child's pipe returns an error and does not kill the test
  // program.
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  std::string head = "class c { client k { dst {";
  // The entry itself is 8 + 16000 = 16008 bytes, under the 16382 that one match may reach, so
  // memory runs out before the scanner's limit can interfere.
  std::string entry = " 1.2.3.4/" + std::string(16000, '1') + ";\n";
  bool fed = write(feed[1], head.data(), head.size()) > 0;
  // The 4 GiB cap ends the loop should the child never run out; fed then stays true and is
  // reported below.
  for (std::size_t total = 0; fed && total < (std::size_t{4} << 30); total += entry.size()) {
    fed = write(feed[1], entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  }
  close(feed[1]);
  std::signal(SIGPIPE, old_pipe);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  EXPECT_FALSE(fed) << "the child read 4 GiB without running out of memory";
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 2);
  EXPECT_EQ(slurp(err_path), "reader_tests: standard input: out of memory\n");
  std::remove(err_path.c_str());
#endif
}

TEST(ReadCfg, ModeZeroFile) {
  // The file says 3 and standard input says 4, so the printed bandwidth tells which one was read.
  std::string path = write_temp_file("class default { bandwidth 3; };");
  chmod(path.c_str(), 0);
  child_outcome got = run_child("class default { bandwidth 4; };", [&] {
    int status = read_cfg(path.c_str());
    std::printf("%d %d", status, default_bandwidth);
    return 0;
  });
  std::remove(path.c_str());
  if (geteuid() == 0) {
    // Root reads a file whatever its mode bits say.
    EXPECT_EQ(got.out, "0 3");
    EXPECT_EQ(got.err, "");
  } else {
    EXPECT_EQ(got.out, "0 4");
    EXPECT_NE(got.err.find(": Permission denied; reading standard input\n"), std::string::npos);
  }
}

// The first text ends inside an open client, which leaves the lists, the line counter and the
// start condition all changed. Class a must be gone from the second result.
TEST(ReadCfg, ResetBetweenFiles) {
  read_outcome first = read_text("class default { bandwidth 5; };\nclass a { client k {");
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.output, "Error at line 2 (Unterminated client k in class a).\n");
  // A second file starts at line 1, in TOP, with no default section seen.
  read_outcome second = read_text("class default { bandwidth 6; };\n}");
  EXPECT_EQ(second.output, "Error al line 2 (Unknown statement).\n");
  EXPECT_EQ(second.lists, "default_bandwidth 6\n");
}

// The 20000 blanks overflow the buffer and the handler throws out of the middle of a scan. The
// reset at the start of the next read has to recover from that.
TEST(ReadCfg, ReadAfterAFatalCondition) {
  EXPECT_EQ(read_text(std::string(20000, ' ')).status, 2);
  read_outcome next = read_text("class default { bandwidth 6; };");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.lists, "default_bandwidth 6\n");
}

TEST(LargeInput, HundredThousandEntriesInOneClient) {
  std::string text =
      "class c { bandwidth 1; limit 2; burst 3; priority 4;\nclient k {"
      " bandwidth 1; limit 2; burst 3; priority 4; dst {\n";
  // The index is spread over the last three octets, so each address is distinct. The last, 99999,
  // gives 99999 / 65536 = 1, 390 % 256 = 134 and 99999 % 256 = 159, which is the final entry
  // checked below.
  for (int i = 0; i < 100000; ++i)
    text += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
            std::to_string(i % 256) + "/32;\n";
  read_outcome got = read_text(text + "}; }; };\n");
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.output, "");
  ASSERT_TRUE(classes_list && classes_list->clients_list);
  const q_client &k = *classes_list->clients_list;
  EXPECT_EQ(k.dst_nr, 100000);
  EXPECT_EQ(k.dst.front(), "10.0.0.0/32");
  EXPECT_EQ(k.dst.back(), "10.1.134.159/32");
}

// Reading stops at the first brace that fits no rule, so a million of them must cost one message
// and no more.
TEST(LargeInput, DeeplyNestedBraces) {
  read_outcome got = read_text("class c {" + std::string(1000000, '{'));
  EXPECT_EQ(got.output, "Error al line 1 (Unknown statement).\n");
  read_outcome top = read_text(std::string(1000000, '{') + std::string(1000000, '}'));
  EXPECT_EQ(top.output, "Error al line 1 (Unknown statement).\n");
}

TEST(LargeInput, SixtyThousandClientsStaySmall) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "heap figures are the sanitizer's, not the C library's";
#else
  constexpr int clients = 60000;
  std::string text = "class c { bandwidth 1; limit 2; burst 3; priority 4;\n";
  for (int i = 0; i < clients; ++i)
    text += "client c" + std::to_string(i) +
            " { bandwidth 1; limit 2; burst 3; priority 4;"
            " dst { 10.0.0.1/32; 10.0.0.2/32 80; }; };\n";
  text += "};\n";
  std::string path = write_temp_file(text);
  reader_reset();
  // Taken after the reset and with the text and path already allocated, so the difference comes
  // from the read. The stream is closed again by then, and a 16384-byte scanner buffer spread over
  // 60000 clients adds less than a byte each.
  std::size_t before = mallinfo2().uordblks;
  EXPECT_EQ(read_cfg(path.c_str()), 0);
  std::size_t per_client = (mallinfo2().uordblks - before) / clients;
  std::remove(path.c_str());
  RecordProperty("sizeof_q_client", static_cast<int>(sizeof(q_client)));
  RecordProperty("heap_bytes_per_client", static_cast<int>(per_client));
  std::printf("sizeof(q_client) %zu, heap per client with two entries %zu bytes\n",
              sizeof(q_client), per_client);
  EXPECT_LT(per_client, 512u);
#endif
}

}  // namespace
