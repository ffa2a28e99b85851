#include "snapshot.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "configuration.h"
#include "direction.h"
#include "exposition.h"
#include "json_lines.h"
#include "outputs.h"
#include "text_append.h"
#include "upload.h"

bool held_at_ceiling(double bytes_per_second, int ceil_kbit) {
  return ceil_kbit > 0 && bytes_per_second * 8 >= 0.95 * 1000 * ceil_kbit;
}

const web_record *web_snapshot::find(int major, int minor) const {
  if (minor >= 0 && static_cast<std::size_t>(minor) < by_minor.size()) {
    const std::uint32_t at = by_minor[static_cast<std::size_t>(minor)];
    if (at != none && records[at].major == major) {
      return &records[at];
    }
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

void snapshot_builder::follow(const monitor_options &o) {
  const std::uint64_t reads = configuration_reads();
  if (lookup_ && reads == reads_) {
    return;
  }
  rows_move_ = lookup_ != nullptr;
  reads_ = reads;
  lookup_ = std::make_shared<const web_lookup>();
  if (rows_move_ && upload_) {
    // Its histories are by minor of the lists it was made from; the
    // upload's rates start again with the next poll.
    *upload_ = upload_poll(o);
  }
}

void snapshot_builder::move_rows(const web_snapshot &s) {
  if (!std::exchange(rows_move_, false) || !last_) {
    return;
  }
  const auto key = [](const web_record &r) {
    std::string k = std::to_string(r.major) + ':' + std::to_string(r.minor) + ':' +
                    std::to_string(static_cast<int>(r.kind)) + ':' + r.class_name;
    k += '\0';
    return k + r.name;
  };
  std::unordered_map<std::string, const web_record *> before;
  for (const web_record &r : last_->records) {
    before.emplace(key(r), &r);
  }
  std::vector<int> from;
  const auto take = [&](const web_side &now, const web_side &then) {
    if (now.history_row >= 0) {
      if (from.size() <= static_cast<std::size_t>(now.history_row)) {
        from.resize(static_cast<std::size_t>(now.history_row) + 1, -1);
      }
      from[static_cast<std::size_t>(now.history_row)] = then.history_row;
    }
  };
  for (const web_record &r : s.records) {
    const auto at = before.find(key(r));
    if (at != before.end()) {
      take(r.down, at->second->down);
      take(r.up, at->second->up);
    }
  }
  history_.remap(from);
}

void snapshot_builder::polled(const monitor_options &o) {
  follow(o);
  if (upload_) {
    upload_->poll();
  }
}

void snapshot_builder::drawn(const monitor_options &o) {
  // The tick's exposition, which the textfile may have written already.
  const tick_exposition e = exposition_of_tick(o);
  device_collection *upload = upload_ ? upload_->collection() : nullptr;
  slot_.publish(build(o, e.unix_time, upload, upload ? upload_->device() : "", &e.pieces));
}

namespace {

// One record's side: its rate, whether it is held, its JSON object, its
// row of the history's new column.
web_side side_of(const monitor_record &r, int ceil_kbit, text_buffer &json,
                 rate_history::column &column) {
  web_side side;
  if (r.qs) {
    side.bytes_per_second = history_bytes_per_second(*r.qs);
    side.history_row = static_cast<int>(column.size());
    column.push_back(rate_history::encode(static_cast<float>(side.bytes_per_second)));
  }
  side.held = held_at_ceiling(side.bytes_per_second, ceil_kbit);
  side.json_begin = static_cast<std::uint32_t>(json.view().size());
  json.commit(put_json_record(json.reserve(json_record_room(r)), r));
  side.json_end = static_cast<std::uint32_t>(json.view().size());
  return side;
}

}  // namespace

std::shared_ptr<const web_snapshot> snapshot_builder::build(
    const monitor_options &o, double unix_time, device_collection *upload,
    std::string_view upload_device, const std::vector<std::string_view> *exposition) {
  follow(o);
  auto s = std::make_shared<web_snapshot>();
  s->lookup = lookup_;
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
    if (r.client && r.client->upload > 0) {
      w.upload_kbit = r.client->upload;
    }
    w.has_upload = has_upload_class(r.client, r.kind == record_kind::default_class);
    w.down = side_of(r, w.ceil_kbit, json, *column);
    const auto at = static_cast<std::uint32_t>(s->records.size());
    // The file's minors are the device's, whatever shard holds them.
    if (w.kind != record_kind::unknown && w.minor >= 0 && w.minor <= 0xFFFF) {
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
  if (upload) {
    // The same walk over the IFB device's collection: the configured
    // records come in the same order, the classes no entry owns last.
    s->upload_device = upload_device;
    const device_collection::active on_ifb(*upload);
    std::size_t at = 0;
    for_each_record([&](const monitor_record &r) {
      if (at >= s->records.size() || r.kind == record_kind::unknown) {
        return;
      }
      web_record &w = s->records[at++];
      if (w.has_upload) {
        w.up = side_of(r, w.upload_kbit, json, *column);
      }
    });
  } else {
    for (web_record &w : s->records) {
      w.has_upload = false;
    }
  }
  s->json.assign(json.view());
  // Equal rates keep the configuration's order, so that a page of idle
  // clients does not reshuffle from one second to the next.
  std::stable_sort(
      s->clients_by_rate.begin(), s->clients_by_rate.end(), [&](std::uint32_t a, std::uint32_t b) {
        return s->records[a].down.bytes_per_second > s->records[b].down.bytes_per_second;
      });
  if (!exposition) {
    write_exposition(pieces_, unix_time, o);
    exposition = &pieces_;
  }
  std::size_t size = 0;
  for (std::string_view p : *exposition) {
    size += p.size();
  }
  s->metrics.reserve(size);
  for (std::string_view p : *exposition) {
    s->metrics.append(p);
  }
  move_rows(*s);
  history_.add(std::move(column));
  s->history = history_;
  last_ = s;
  return s;
}
