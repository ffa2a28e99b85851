// make bench's check of the hashed layout's bound on a configuration: how
// many filter lines and police rules it has, how many stay in linear order,
// the tables and runs, and the most u32 nodes a packet may visit.
//   hashed_bound CFG
#include <cstdio>
#include <tuple>

#include "hash_plan.h"
#include "lists.h"
#include "reader.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CFG\n", argv[0]);
    return 2;
  }
  init_classes_list();
  if (read_cfg(argv[1]) != 0) return 1;
  const hashed_layouts l = plan_hashed_layouts();
  for (const auto &[name, lines, layout] :
       {std::tuple{"egress", l.filters, &l.egress}, std::tuple{"ingress", l.police, &l.ingress}})
    std::printf("%s lines %llu linear %llu tables %zu runs %llu worst %llu\n", name,
                static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(layout->linear), layout->tables.size(),
                static_cast<unsigned long long>(layout->runs),
                static_cast<unsigned long long>(layout->worst));
  free_classes_list();
  return 0;
}
