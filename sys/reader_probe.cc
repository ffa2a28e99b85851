// Test-only driver: reads one configuration as a program would and prints
// what the lists hold, so that shell tests can compare the reader's whole
// behaviour (messages, lists, exit status, diagnostics) with golden files.
//   reader_probe FILE   exit status: 0 for a clean read, 1 for a failed or
//                       substituted one, 2 when fatal; nothing printed and 1
//                       when nothing was read
#include <cstdio>

#include "list_dump.h"
#include "lists.h"
#include "reader.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reader_probe FILE\n");
    return 64;
  }
  init_classes_list();
  int result = read_cfg(argv[1]);
  if (result == read_nothing) return 1;
  std::fputs("--\n", stdout);
  std::fputs(dump_lists().c_str(), stdout);
  return result == read_clean ? 0 : 1;
}
