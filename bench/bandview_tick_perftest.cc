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

namespace {

constexpr unsigned seq = 1;
constexpr unsigned portid = 1;
// The kernel's cap for one dump datagram.
constexpr std::size_t datagram_size = 32 * 1024;

void put_attr(std::vector<char> &m, std::uint16_t type, const void *data, std::size_t len) {
  const std::uint16_t header[2] = {static_cast<std::uint16_t>(4 + len), type};
  m.insert(m.end(), reinterpret_cast<const char *>(header),
           reinterpret_cast<const char *>(header) + 4);
  m.insert(m.end(), static_cast<const char *>(data), static_cast<const char *>(data) + len);
  m.resize(MNL_ALIGN(m.size()));
}

// A class message shaped like the kernel's for HTB: kind, options, the
// new and the old statistics, the HTB extra statistics.
std::vector<char> class_message(std::uint32_t handle, std::uint64_t bytes, std::uint32_t packets) {
  std::vector<char> m(sizeof(nlmsghdr) + sizeof(tcmsg));
  tcmsg t{};
  t.tcm_family = AF_UNSPEC;
  t.tcm_ifindex = 2;
  t.tcm_handle = handle;
  t.tcm_parent = 0x10001;
  std::memcpy(m.data() + sizeof(nlmsghdr), &t, sizeof t);
  put_attr(m, TCA_KIND, "htb", 4);
  const char options[44] = {};
  put_attr(m, TCA_OPTIONS, options, sizeof options);
  // The nested statistics as the kernel sends them for HTB: basic, the
  // 64-bit packet count, queue, and the extra statistics again.
  std::vector<char> stats2;
  const gnet_stats_basic basic{bytes, packets};
  put_attr(stats2, TCA_STATS_BASIC, &basic, sizeof basic);
  const std::uint64_t packets64 = packets;
  put_attr(stats2, TCA_STATS_PKT64, &packets64, sizeof packets64);
  const gnet_stats_queue queue{0, 0, packets / 100, 0, packets / 10};
  put_attr(stats2, TCA_STATS_QUEUE, &queue, sizeof queue);
  const tc_htb_xstats htb{packets, packets / 3, 0, -7000, 1743};
  put_attr(stats2, TCA_STATS_APP, &htb, sizeof htb);
  put_attr(m, TCA_STATS2, stats2.data(), stats2.size());
  tc_stats st{};
  st.bytes = bytes;
  st.packets = packets;
  put_attr(m, TCA_STATS, &st, sizeof st);
  put_attr(m, TCA_XSTATS, &htb, sizeof htb);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(m.size());
  h.nlmsg_type = RTM_NEWTCLASS;
  h.nlmsg_flags = NLM_F_MULTI;
  h.nlmsg_seq = seq;
  h.nlmsg_pid = portid;
  std::memcpy(m.data(), &h, sizeof h);
  return m;
}

// The dump of one tick: the root, the default class and one class per
// configured class and client, packed into datagrams, the end last.
std::vector<std::vector<char>> dump(int classes, std::uint64_t tick) {
  std::vector<std::vector<char>> datagrams(1);
  auto add = [&](const std::vector<char> &m) {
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
  nlmsghdr done{};
  done.nlmsg_len = NLMSG_LENGTH(sizeof(int));
  done.nlmsg_type = NLMSG_DONE;
  done.nlmsg_flags = NLM_F_MULTI;
  done.nlmsg_seq = seq;
  done.nlmsg_pid = portid;
  std::vector<char> end(done.nlmsg_len);
  std::memcpy(end.data(), &done, sizeof done);
  add(end);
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

bool set_up(benchmark::State &state, int clients) {
  if (!bench::load(bench::config(clients))) {
    state.SkipWithError("the generated configuration did not read cleanly");
    return false;
  }
  reset_collection();
  index_classes_list();
  show_all = 1;  // every line drawn: the screen's worst case
  return true;
}

void credit(const std::vector<std::vector<char>> &datagrams) {
  begin_dump();
  for (const auto &d : datagrams) {
    credit_replies(d.data(), d.size(), seq, portid);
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
  bool flip = false;
  for (auto _ : state) {
    credit((flip = !flip) ? odd : even);
    puts_qs(screen);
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
  for (auto _ : state) {
    puts_qs(screen);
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
    const std::string_view line = json_line(1766390400.0, "eth0");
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
  machine_tick(state, [&](std::string &) {
    write_exposition(pieces, 1766390400.0, "eth0", all);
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
