// How long bandaudit's lookup takes. FINDIP indexes every entry once and
// answers each address from the index, so one address costs about what
// indexing the file costs, and each further address only its look-ups and
// its reports.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// The address of every client's first destination entry, in list order.
std::vector<std::string> client_addresses() {
  std::vector<std::string> out;
  for (const q_class *c = classes_list.get(); c; c = c->next.get())
    for (const q_client *k = c->clients_list.get(); k; k = k->next.get())
      if (!k->dst.empty()) out.push_back(k->dst[0].substr(0, k->dst[0].find('/')));
  return out;
}

// `count` addresses spread over the clients, one in ten outside every pool
// of the generator, as an administrator's list of complaints might be.
std::vector<std::string> some_addresses(int count) {
  const std::vector<std::string> own = client_addresses();
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) {
    if (k % 10 == 9 || own.empty())
      out.push_back("198.51.100." + std::to_string(k % 256));
    else
      out.push_back(own[(static_cast<std::size_t>(k) * 7919) % own.size()]);
  }
  return out;
}

int count_entries() {
  int n = 0;
  for (const q_class *c = classes_list.get(); c; c = c->next.get())
    for (const q_client *k = c->clients_list.get(); k; k = k->next.get())
      n += k->dst_nr + k->src_nr;
  return n;
}

// One address, whole file: the index is built for it alone.
void one_address(benchmark::State &state, bool hit) {
  const int clients = static_cast<int>(state.range(0));
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return;
  }
  const std::string ip = hit ? some_addresses(1)[0] : "198.51.100.7";
  {
    quiet_stdout quiet;
    for (auto _ : state) ip_check_cfg(ip.c_str());
  }
  state.SetItemsProcessed(state.iterations() * count_entries());
  reader_reset();
}

// What FINDIP does after reading: index once, then every address.
void many_addresses(benchmark::State &state, int count) {
  const int clients = static_cast<int>(state.range(0));
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return;
  }
  const std::vector<std::string> ips = some_addresses(count);
  {
    quiet_stdout quiet;
    for (auto _ : state) {
      const lookup_index index;
      for (const std::string &ip : ips) ip_check_cfg(index, ip.c_str());
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
  reader_reset();
}

void BM_ip_check_cfg_hit(benchmark::State &state) { one_address(state, true); }
void BM_ip_check_cfg_miss(benchmark::State &state) { one_address(state, false); }
void BM_findip_100_addresses(benchmark::State &state) { many_addresses(state, 100); }
void BM_findip_10000_addresses(benchmark::State &state) { many_addresses(state, 10000); }

BENCHMARK(BM_ip_check_cfg_hit)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ip_check_cfg_miss)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_findip_100_addresses)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_findip_10000_addresses)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
