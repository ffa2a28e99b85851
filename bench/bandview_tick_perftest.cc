// One tick of the monitor at ISP scale: crediting a dump of 60,000 classes
// (fed as reply datagrams of the kernel's size, through the same callback
// the kernel's replies reach) and drawing the screen of every line to
// /dev/null. The whole tick must stay far inside its 333 ms. The same tick
// with --json (a line to /dev/null) and with --prometheus (the textfile
// written beside and put in its place) must cost no more than twice the
// screen's; the tick of --prometheus-all is timed beside them.
#include <benchmark/benchmark.h>
#include <libmnl/libmnl.h>
#include <linux/gen_stats.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "collect.h"
#include "display.h"
#include "exposition.h"
#include "json_lines.h"
#include "lists.h"
#include "netlink.h"
#include "options.h"
#include "test_messages.h"
#include "textfile.h"

namespace {

using test_messages::test_port;
using test_messages::test_seq;

// The kernel's cap for one dump datagram.
constexpr std::size_t datagram_size = 32 * 1024;

// A class message shaped like the kernel's for HTB: kind, options, the
// new and the old statistics, the HTB extra statistics.
std::vector<std::uint8_t> class_message(std::uint32_t handle, std::uint64_t bytes,
                                        std::uint32_t packets) {
  test_messages::kernel_stats k;
  k.basic = {bytes, packets};
  k.pkt64 = packets;
  k.queue = {0, 0, packets / 100, 0, packets / 10};
  k.est.reset();
  k.htb = {packets, packets / 3, 0, -7000, 1743};
  k.old_block = true;
  k.skipped_parts = true;
  return test_messages::htb_class(handle, 0x10001, k).bytes();
}

// The dump of one tick: the root, the default class and one class per
// configured class and client, packed into datagrams, the end last.
std::vector<std::vector<std::uint8_t>> dump(int classes, std::uint64_t tick) {
  std::vector<std::vector<std::uint8_t>> datagrams(1);
  auto add = [&](const std::vector<std::uint8_t> &m) {
    if (datagrams.back().size() + m.size() > datagram_size) {
      datagrams.emplace_back();
    }
    datagrams.back().insert(datagrams.back().end(), m.begin(), m.end());
  };
  add(class_message(0x10001, tick * 1000000, tick * 1000));
  add(class_message(0x10010, tick * 3000, tick * 3));
  for (int i = 0; i < classes; i++) {
    add(class_message(0x10000 | (0x20 + i), tick * (1000 + i), tick * 10));
  }
  add(test_messages::message(NLMSG_DONE).payload(0).bytes());
  return datagrams;
}

int count_entries() {
  int n = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    ++n;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      ++n;
    }
  }
  return n;
}

// Every line drawn: the screen's worst case.
monitor_options every_line() {
  monitor_options o;
  o.interface = "eth0";
  o.show_all = true;
  return o;
}

bool set_up(benchmark::State &state, int clients) {
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return false;
  }
  reset_collection();
  index_classes_list();
  return true;
}

void credit(const std::vector<std::vector<std::uint8_t>> &datagrams) {
  begin_dump();
  for (const auto &d : datagrams) {
    credit_replies(d.data(), d.size(), test_seq, test_port);
  }
  first = 1;
  counter = (counter + 1) % 9;
}

void BM_tick(benchmark::State &state) {
  if (!set_up(state, static_cast<int>(state.range(0)))) {
    return;
  }
  const int classes = count_entries();
  // Two dumps with different counters, alternated, so every tick credits
  // real differences.
  const auto even = dump(classes, 1), odd = dump(classes, 2);
  std::FILE *null = std::fopen("/dev/null", "w");
  std::string screen;
  const monitor_options options = every_line();
  bool flip = false;
  for (auto _ : state) {
    credit((flip = !flip) ? odd : even);
    puts_qs(screen, options);
    std::fwrite(screen.data(), 1, screen.size(), null);
    std::fflush(null);
  }
  std::fclose(null);
  state.counters["classes"] = classes;
  state.counters["datagrams"] = static_cast<double>(even.size());
  state.SetItemsProcessed(state.iterations() * classes);
  clear_classes_index();
  reader_reset();
}
BENCHMARK(BM_tick)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_credit(benchmark::State &state) {
  if (!set_up(state, static_cast<int>(state.range(0)))) {
    return;
  }
  const int classes = count_entries();
  const auto even = dump(classes, 1), odd = dump(classes, 2);
  bool flip = false;
  for (auto _ : state) {
    credit((flip = !flip) ? odd : even);
  }
  state.SetItemsProcessed(state.iterations() * classes);
  clear_classes_index();
  reader_reset();
}
BENCHMARK(BM_credit)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_draw(benchmark::State &state) {
  if (!set_up(state, static_cast<int>(state.range(0)))) {
    return;
  }
  // Two ticks credited first, so that the lines carry rates: a screen of
  // zeros is not what the tick draws.
  const int classes = count_entries();
  credit(dump(classes, 1));
  credit(dump(classes, 2));
  std::string screen;
  const monitor_options options = every_line();
  for (auto _ : state) {
    puts_qs(screen, options);
    benchmark::DoNotOptimize(screen.data());
  }
  state.SetItemsProcessed(state.iterations() * classes);
  clear_classes_index();
  reader_reset();
}
BENCHMARK(BM_draw)->Arg(60000)->Unit(benchmark::kMillisecond);

// The tick of the machine-readable outputs: crediting that keeps what the
// kernel said of every class, then the writer instead of the screen.
template <typename Write>
void machine_tick(benchmark::State &state, Write write) {
  if (!set_up(state, static_cast<int>(state.range(0)))) {
    return;
  }
  keep_reported_classes(true);
  const int classes = count_entries();
  const auto even = dump(classes, 1), odd = dump(classes, 2);
  std::string out;
  bool flip = false;
  std::size_t written = 0;
  for (auto _ : state) {
    credit((flip = !flip) ? odd : even);
    written = write(out);
  }
  state.counters["classes"] = classes;
  state.counters["bytes_written"] = static_cast<double>(written);
  state.SetItemsProcessed(state.iterations() * classes);
  reset_collection();
  reader_reset();
}

void BM_tick_json(benchmark::State &state) {
  std::FILE *null = std::fopen("/dev/null", "w");
  machine_tick(state, [&](std::string &) {
    const std::string_view line = json_line(1766390400.0, every_line());
    std::fwrite(line.data(), 1, line.size(), null);
    std::fflush(null);
    return line.size();
  });
  std::fclose(null);
}
BENCHMARK(BM_tick_json)->Arg(60000)->Unit(benchmark::kMillisecond);

// The textfile written beside and renamed, as bandview writes it; `all`
// as with --prometheus-all.
void prometheus_tick(benchmark::State &state, bool all) {
  char dir[] = "/tmp/bandview-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/bandview.prom";
  std::vector<std::string_view> pieces;
  monitor_options options = every_line();
  options.prometheus_file = path;
  options.prometheus_all = all;
  machine_tick(state, [&](std::string &) {
    write_exposition(pieces, 1766390400.0, options);
    if (!replace_file(path, pieces)) {
      state.SkipWithError("the textfile could not be written");
    }
    std::size_t size = 0;
    for (std::string_view p : pieces) {
      size += p.size();
    }
    return size;
  });
  unlink(path.c_str());
  rmdir(dir);
}

void BM_tick_prometheus(benchmark::State &state) { prometheus_tick(state, false); }
BENCHMARK(BM_tick_prometheus)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_tick_prometheus_all(benchmark::State &state) { prometheus_tick(state, true); }
BENCHMARK(BM_tick_prometheus_all)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
