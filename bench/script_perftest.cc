// How long bandgen takes to write its output once the configuration is in
// memory: the script, and the batch form that one tc process applies.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_data.h"
#include "output.h"

namespace {

// What bandgen writes through: its standard output buffer is this size.
char output_buffer[1 << 18];

void run_writer(benchmark::State &state, output_request::form what) {
  const int clients = static_cast<int>(state.range(0));
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return;
  }
  FILE *out = std::fopen("/dev/null", "w");
  std::setvbuf(out, output_buffer, _IOFBF, sizeof output_buffer);
  output_request r;
  r.what = what;
  r.dev = "eth0";
  r.root_class_rate = r.root_class_limit = 10000000;
  for (auto _ : state) {
    write_shaping(out, stderr, r);
    std::fflush(out);
  }
  std::fclose(out);
  state.SetItemsProcessed(state.iterations() * clients);
  reader_reset();
}

void BM_write_script(benchmark::State &state) { run_writer(state, output_request::form::script); }
void BM_write_batch(benchmark::State &state) { run_writer(state, output_request::form::batch); }

BENCHMARK(BM_write_script)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_batch)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
