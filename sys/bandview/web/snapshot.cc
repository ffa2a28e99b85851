#include "snapshot.h"

#include <algorithm>
#include <ctime>

#include "direction.h"
#include "exposition.h"
#include "json_lines.h"
#include "text_append.h"

namespace {

double unix_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

bool held_at_ceiling(double bytes_per_second, int ceil_kbit) {
  return ceil_kbit > 0 && bytes_per_second * 8 >= 0.95 * 1000 * ceil_kbit;
}

const web_record *web_snapshot::find(int major, int minor) const {
  if (major == 1 && minor >= 0 && static_cast<std::size_t>(minor) < by_minor.size()) {
    const std::uint32_t at = by_minor[static_cast<std::size_t>(minor)];
    return at == none ? nullptr : &records[at];
  }
  for (const web_record &r : records) {
    if (r.major == major && r.minor == minor) {
      return &r;
    }
  }
  return nullptr;
}

void snapshot_slot::publish(std::shared_ptr<const web_snapshot> s) {
  const std::lock_guard lock(mutex_);
  // The old snapshot goes with `s`, which outlives the lock: freeing
  // 60,000 records never holds up a request.
  current_.swap(s);
}

std::shared_ptr<const web_snapshot> snapshot_slot::current() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

void snapshot_builder::drawn(const monitor_options &o) { slot_.publish(build(o, unix_now())); }

std::shared_ptr<const web_snapshot> snapshot_builder::build(const monitor_options &o,
                                                            double unix_time) {
  auto s = std::make_shared<web_snapshot>();
  s->time = unix_time;
  s->device = o.interface;
  s->direction = std::string(direction_name(o));
  auto column = std::make_shared<rate_history::column>();
  text_buffer json;
  for_each_record([&](const monitor_record &r) {
    web_record w{r.kind, std::string(r.name), std::string(r.class_name)};
    w.major = r.major;
    w.minor = r.minor;
    w.rate_kbit = r.rate;
    w.ceil_kbit = r.ceil;
    if (r.qs) {
      w.bytes_per_second = history_bytes_per_second(*r.qs);
      w.history_row = static_cast<int>(column->size());
      column->push_back(rate_history::encode(static_cast<float>(w.bytes_per_second)));
    }
    w.held = held_at_ceiling(w.bytes_per_second, w.ceil_kbit);
    w.json_begin = static_cast<std::uint32_t>(json.view().size());
    json.commit(put_json_record(json.reserve(json_record_room(r)), r));
    w.json_end = static_cast<std::uint32_t>(json.view().size());
    const auto at = static_cast<std::uint32_t>(s->records.size());
    if (w.major == 1 && w.minor >= 0 && w.minor <= 0xFFFF) {
      const auto minor = static_cast<std::size_t>(w.minor);
      if (s->by_minor.size() <= minor) {
        s->by_minor.resize(minor + 1, web_snapshot::none);
      }
      s->by_minor[minor] = at;
    }
    if (w.kind == record_kind::client) {
      s->clients_by_rate.push_back(at);
    }
    s->records.push_back(std::move(w));
  });
  s->json.assign(json.view());
  // Equal rates keep the configuration's order, so that a page of idle
  // clients does not reshuffle from one second to the next.
  std::stable_sort(s->clients_by_rate.begin(), s->clients_by_rate.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return s->records[a].bytes_per_second > s->records[b].bytes_per_second;
                   });
  write_exposition(pieces_, unix_time, o);
  std::size_t size = 0;
  for (std::string_view p : pieces_) {
    size += p.size();
  }
  s->metrics.reserve(size);
  for (std::string_view p : pieces_) {
    s->metrics.append(p);
  }
  history_.add(std::move(column));
  s->history = history_;
  return s;
}
