// How long bandgen takes to write its output once the configuration is in
// memory: the script, and the batch form that one tc process applies.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "batch.h"
#include "bench_data.h"
#include "script.h"

namespace {

// What bandgen writes through: its standard output buffer is this size.
char output_buffer[1 << 18];

using writer = unsigned int (*)(FILE *, const char *, unsigned int, unsigned int);

void run_writer(benchmark::State &state, writer write) {
  const int clients = static_cast<int>(state.range(0));
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return;
  }
  FILE *out = std::fopen("/dev/null", "w");
  std::setvbuf(out, output_buffer, _IOFBF, sizeof output_buffer);
  for (auto _ : state) {
    write(out, "eth0", 10000000, 10000000);
    std::fflush(out);
  }
  std::fclose(out);
  state.SetItemsProcessed(state.iterations() * clients);
  reader_reset();
}

void BM_write_script(benchmark::State &state) { run_writer(state, write_script); }
void BM_write_batch(benchmark::State &state) { run_writer(state, write_batch); }

BENCHMARK(BM_write_script)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_batch)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
