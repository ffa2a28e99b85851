// libFuzzer target for the configuration reader: any bytes as a
// configuration file. Fatal conditions throw instead of ending the process,
// so inputs that reach the buffer limit are explored too. Every input is
// read twice with a reset between, which must give the same lists, and the
// lists must hold only what the rules can have matched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "ip6_entry.h"
#include "list_dump.h"
#include "lists.h"
#include "que_kinds.h"
#include "reader.h"

namespace {

struct fatal_stop {};

[[noreturn]] void stop(const char *) { throw fatal_stop{}; }

void check(bool ok, const char *what) {
  if (ok) return;
  std::fprintf(stderr, "reader_fuzz: broken invariant: %s\n", what);
  std::abort();
}

bool is_name(const std::string &text) {
  return !text.empty() && text.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "0123456789-_") == std::string::npos;
}

// A que: the kind, a name, alone or with parameters the table takes, each
// after one blank: nothing else may reach the script's leaf lines.
bool is_que(const std::string &text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t blank = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  if (!is_name(words[0])) return false;
  for (const std::string &w : words)
    if (w.empty() || w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_.") != std::string::npos)
      return false;
  return check_que_words(words).why == que_refusal::reason::none;
}

// An IPv6 entry must also be one the reader's own check accepts: the
// programs parse every entry they are handed without a second check.
bool is_entry(const std::string &text) {
  if (ip6_entry(text))
    return text.find_first_not_of("0123456789abcdefABCDEF:./ \t,") == std::string::npos &&
           parse_ip6_entry(text).fault == ip6_fault::none;
  return !text.empty() && text[0] >= '0' && text[0] <= '9' && text.find('/') != std::string::npos &&
         text.find_first_not_of("0123456789./ \t,") == std::string::npos;
}

void check_lists() {
  const q_class *last_class = nullptr;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    last_class = q;
    check(is_name(q->name), "class name");
    check(q->que == default_que || is_que(q->que), "que words");
    check(q->bandwidth >= 0 && q->limit >= 0 && q->burst >= 0 && q->priority >= 0, "class numbers");
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      check(c->name.empty() || is_name(c->name), "client name");
      check(c->que.empty() || is_que(c->que), "client que words");
      check(c->dst_nr == static_cast<int>(c->dst.size()), "dst count");
      check(c->src_nr == static_cast<int>(c->src.size()), "src count");
      check(c->mark >= 0 && c->mark <= 65535, "mark in range");
      for (const std::string &e : c->dst) check(is_entry(e), "dst entry");
      for (const std::string &e : c->src) check(is_entry(e), "src entry");
    }
  }
  check(crt_class == last_class, "current class is the last");
}

int read_once(const std::uint8_t *data, std::size_t size, std::string &lists) {
  reader_reset();
  // fmemopen refuses an empty buffer; an empty file is read from /dev/null.
  FILE *in =
      size ? fmemopen(const_cast<std::uint8_t *>(data), size, "r") : std::fopen("/dev/null", "r");
  check(in != nullptr, "open the input");
  int status;
  try {
    status = read_cfg_stream(in, "fuzz input");
  } catch (const fatal_stop &) {
    status = 2;
  }
  std::fclose(in);
  check_lists();
  lists = dump_lists();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  set_reader_fatal_handler(stop);
  // The reader's messages are the programs' output; here nobody reads them.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string first, second;
  int status = read_once(data, size, first);
  check(read_once(data, size, second) == status, "same result after a reset");
  check(first == second, "same lists after a reset");
  return 0;
}
