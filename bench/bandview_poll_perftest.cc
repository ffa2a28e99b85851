// One tick's poll of the monitor (socket, class dump, crediting) against tc
// listing the same classes, in one run so that the ratio compares like with
// like. It needs a device that holds the classes: make bench builds one in
// a namespace and runs this there with
//   BANDSHAPE_POLL_DEV=<device> BANDSHAPE_POLL_CFG=<the configuration>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_data.h"
#include "collect.h"

namespace {

const char *env(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? value : nullptr;
}

void BM_qclass_list(benchmark::State &state) {
  const char *dev = env("BANDSHAPE_POLL_DEV");
  const char *cfg = env("BANDSHAPE_POLL_CFG");
  if (!dev || !cfg) {
    state.SkipWithError("needs BANDSHAPE_POLL_DEV and BANDSHAPE_POLL_CFG");
    return;
  }
  if (!bench::load(cfg)) {
    state.SkipWithError("the configuration did not read cleanly");
    return;
  }
  reset_collection();
  index_classes_list();
  // The first poll only records a base; the ticks that follow credit rates.
  if (qclass_list(dev) != 0) {
    state.SkipWithError("the poll failed");
    return;
  }
  first = 1;
  for (auto _ : state)
    if (qclass_list(dev) != 0) state.SkipWithError("the poll failed");
  clear_classes_index();
  reader_reset();
}
BENCHMARK(BM_qclass_list)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_tc_class_show(benchmark::State &state) {
  const char *dev = env("BANDSHAPE_POLL_DEV");
  if (!dev) {
    state.SkipWithError("needs BANDSHAPE_POLL_DEV");
    return;
  }
  const std::string command = std::string("tc -s class show dev ") + dev + " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("tc failed");
}
// tc's time is spent in a child, which the CPU clock does not see.
BENCHMARK(BM_tc_class_show)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
