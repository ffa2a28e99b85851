// How long reading a configuration takes as the number of clients grows;
// every program pays it once at start-up.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "lists.h"
#include "reader.h"

namespace {

void BM_read_cfg(benchmark::State &state) {
  const int clients = static_cast<int>(state.range(0));
  const std::string path = bench::config(clients);
  if (!bench::load(path) || bench::count_clients() != clients) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return;
  }
  for (auto _ : state) {
    // Releasing the lists is the process's end in the programs, not part of
    // reading.
    state.PauseTiming();
    reader_reset();
    init_classes_list();
    state.ResumeTiming();
    benchmark::DoNotOptimize(read_cfg(path.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * clients);
  reader_reset();
}
BENCHMARK(BM_read_cfg)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
