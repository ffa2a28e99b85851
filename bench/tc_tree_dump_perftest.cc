// Reading a device's whole tc tree over netlink: the three dumps, the
// records and their indexes, on the device BANDSHAPE_TREE_DEV names (in
// the network namespace the program runs in; bench/tc_tree_bench.sh
// builds one of 60,000 classes and 120,000 filters). Skipped without it.
#include <benchmark/benchmark.h>
#include <net/if.h>

#include <cstdlib>
#include <string>

#include "tree.h"

namespace {

void BM_ReadTree(benchmark::State &state) {
  const char *dev = std::getenv("BANDSHAPE_TREE_DEV");
  const int ifindex = dev ? static_cast<int>(if_nametoindex(dev)) : 0;
  if (ifindex == 0) {
    state.SkipWithError("BANDSHAPE_TREE_DEV names no device here");
    return;
  }
  dump_socket s;
  std::string error;
  if (!s.open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tc_tree tree;
  for (auto _ : state) {
    if (!read_tree(s, ifindex, tree, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    benchmark::DoNotOptimize(tree.filters.data());
  }
  state.counters["qdiscs"] = static_cast<double>(tree.qdiscs.size());
  state.counters["classes"] = static_cast<double>(tree.classes.size());
  state.counters["filters"] = static_cast<double>(tree.filters.size());
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
