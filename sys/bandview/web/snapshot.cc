#include "snapshot.h"

#include <algorithm>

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

void snapshot_builder::polled(const monitor_options &) {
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
    if (r.client && r.client->upload > 0) {
      w.upload_kbit = r.client->upload;
    }
    w.has_upload = has_upload_class(r.client, r.kind == record_kind::default_class);
    w.down = side_of(r, w.ceil_kbit, json, *column);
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
  history_.add(std::move(column));
  s->history = history_;
  return s;
}
