// How long bandaudit's lookup takes for one address: every entry of every
// client is tested, so the cost grows with the configuration, hit or miss.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_data.h"
#include "lookup.h"

namespace {

// The match reports would otherwise land among the benchmark's own lines.
class quiet_stdout {
 public:
  quiet_stdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  quiet_stdout(const quiet_stdout &) = delete;
  quiet_stdout &operator=(const quiet_stdout &) = delete;

 private:
  int saved_;
};

// The address of the first destination entry of the client halfway down
// the lists: one report, like most lookups an administrator makes.
std::string middle_address() {
  const int half = bench::count_clients() / 2;
  int n = 0;
  for (const q_class *c = classes_list.get(); c; c = c->next.get())
    for (const q_client *k = c->clients_list.get(); k; k = k->next.get())
      if (n++ == half && !k->dst.empty()) return k->dst[0].substr(0, k->dst[0].find('/'));
  return "10.16.0.1";
}

int count_entries() {
  int n = 0;
  for (const q_class *c = classes_list.get(); c; c = c->next.get())
    for (const q_client *k = c->clients_list.get(); k; k = k->next.get())
      n += k->dst_nr + k->src_nr;
  return n;
}

void lookup(benchmark::State &state, bool hit) {
  const int clients = static_cast<int>(state.range(0));
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return;
  }
  // Outside every pool of the generator.
  const std::string ip = hit ? middle_address() : "198.51.100.7";
  {
    quiet_stdout quiet;
    for (auto _ : state) ip_check_cfg(ip.c_str());
  }
  state.SetItemsProcessed(state.iterations() * count_entries());
  reader_reset();
}

void BM_ip_check_cfg_hit(benchmark::State &state) { lookup(state, true); }
void BM_ip_check_cfg_miss(benchmark::State &state) { lookup(state, false); }

BENCHMARK(BM_ip_check_cfg_hit)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ip_check_cfg_miss)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
