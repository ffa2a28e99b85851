// libFuzzer target for the class dump's reply parser: any bytes as one
// datagram from the kernel, through the same path the kernel's replies
// take (lengths, sequence and port checks, libmnl's walk, the class
// message's attributes and nested statistics) and on to the crediting of
// a small configuration and the JSON and Prometheus writers. The request's
// sequence number and port id are those the unit tests' replies carry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "collect.h"
#include "exposition.h"
#include "json_lines.h"
#include "lists.h"
#include "netlink.h"
#include "options.h"
#include "test_messages.h"

namespace {

void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stdout, "reply_fuzz: broken invariant: %s\n", what);
  std::abort();
}

// Classes a (a1, a2) and b (b1): minors 0x20 to 0x24.
void configure() {
  init_classes_list();
  for (const char *name : {"a", "b"}) {
    open_next_class();
    init_clients_list();
    set_class_name(name);
    for (int i = 0; i < (name[0] == 'a' ? 2 : 1); i++) {
      open_next_client();
      set_client_name("c");
    }
  }
  index_classes_list();
  keep_reported_classes(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The parser's messages go to stdio's streams; the fuzzer and the
  // sanitizers write to the descriptors underneath, which stay open.
  stdout = std::fopen("/dev/null", "w");
  stderr = std::fopen("/dev/null", "w");
  if (!stdout || !stderr) std::abort();
  configure();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // A copy of exactly the bytes received, aligned as the receive buffer
  // is, so that any read past them is one past the allocation.
  std::vector<std::uint8_t> exact(data, data + size);
  begin_dump();
  const int ret =
      credit_replies(exact.data(), exact.size(), test_messages::test_seq, test_messages::test_port);
  check(ret == MNL_CB_OK || ret == MNL_CB_STOP || ret == MNL_CB_ERROR, "a callback result");
  monitor_options options;
  options.interface = "eth0";
  const std::string_view line = json_line(0, options);
  check(line.size() > 2 && line.back() == '\n', "a whole JSON line");
  std::vector<std::string_view> pieces;
  for (const bool all : {false, true}) {
    options.prometheus_all = all;
    write_exposition(pieces, 0, options);
    check(!pieces.empty() && pieces.back().back() == '\n', "a whole exposition");
  }
  first = 1;
  counter = (counter + 1) % 9;
  return 0;
}
