// make bench's check of the hashed layout's bound on a configuration: how
// many filter lines and police rules it has, how many stay in linear order,
// the tables and runs, and the most u32 nodes a packet may visit.
//   hashed_bound CFG
#include <cstdio>
#include <string_view>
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
  // Each list's own lines; the IPv6 lists only where the file has IPv6
  // lines.
  const auto lines = [](const hash_layout &layout) { return layout.first.size() - 1; };
  for (const auto &[name, layout] :
       {std::tuple{"egress", &l.egress}, std::tuple{"ingress", &l.ingress},
        std::tuple{"egress-ipv6", &l.egress6.layout}, std::tuple{"ingress-ipv6", &l.ingress6.layout}}) {
    if (std::string_view(name).ends_with("ipv6") && lines(*layout) == 0) continue;
    std::printf("%s lines %llu linear %llu tables %zu runs %llu worst %llu\n", name,
                static_cast<unsigned long long>(lines(*layout)),
                static_cast<unsigned long long>(layout->linear), layout->tables.size(),
                static_cast<unsigned long long>(layout->runs),
                static_cast<unsigned long long>(layout->worst));
  }
  free_classes_list();
  return 0;
}
