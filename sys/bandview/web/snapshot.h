// One drawing tick as the web view serves it. The loop's thread makes a
// snapshot from the credited records after each drawing tick and
// publishes it; the server's threads only ever read a published one, so
// no request waits for a poll and none sees a table half updated.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collect.h"
#include "history.h"
#include "lookup.h"
#include "loop.h"
#include "records.h"

class upload_poll;

// What one direction's device said of a record.
struct web_side {
  double bytes_per_second = -1;  // -1 without a history
  // At 95 % of its ceiling or more: the shaping holds it there.
  bool held = false;
  // The record's object of that direction's JSON lines, in
  // web_snapshot::json; empty where the side is missing.
  std::uint32_t json_begin = 0;
  std::uint32_t json_end = 0;
  // Its row in the rate history; -1 where there is none.
  int history_row = -1;
};

struct web_record {
  record_kind kind;
  std::string name;
  std::string class_name;
  int major = -1;
  int minor = -1;
  int rate_kbit = -1;  // configured; -1 where none
  int ceil_kbit = -1;
  // The upload's ceiling: a client's upload limit; -1 where none.
  int upload_kbit = -1;
  web_side down{};
  // Only for a record the IFB device has a class of (has_upload_class),
  // while the upload is polled.
  bool has_upload = false;
  web_side up{};
};

struct web_snapshot {
  double time = 0;  // of the poll, seconds since the epoch
  std::string device;
  std::string direction;
  // The IFB device when its upload is beside the download; else empty.
  std::string upload_device;
  // The walk's records in the JSON lines' order: classes each followed by
  // their clients, the default class, the classes no entry owns.
  std::vector<web_record> records;
  std::string json;
  // The client records, the highest rate first.
  std::vector<std::uint32_t> clients_by_rate;
  // The index of the record of each minor that an entry of the file (or
  // the default or control class) owns; none where no record has it.
  std::vector<std::uint32_t> by_minor;
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  // The exposition of --prometheus, whole.
  std::string metrics;
  rate_history history;
  // Made from the configuration the records come from.
  std::shared_ptr<const web_lookup> lookup;

  std::string_view json_of(const web_side &side) const {
    return std::string_view(json).substr(side.json_begin, side.json_end - side.json_begin);
  }
  // nullptr when no record has the class id.
  const web_record *find(int major, int minor) const;
};

// The published snapshot: swapped whole under a mutex held only for the
// swap or the copy of the pointer.
class snapshot_slot {
 public:
  void publish(std::shared_ptr<const web_snapshot> s);
  // nullptr before the first drawing tick.
  std::shared_ptr<const web_snapshot> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const web_snapshot> current_;
};

// Makes a snapshot of the records after each drawing tick and publishes
// it; it keeps the rate history from one tick to the next. With an
// upload_poll it polls the IFB device after every poll of the interface.
// When the configuration is read again (--follow), it makes the lookup and
// the upload's store anew from it, and a record that keeps its id and
// names keeps its rows of the history.
class snapshot_builder : public tick_listener {
 public:
  explicit snapshot_builder(snapshot_slot &slot, upload_poll *upload = nullptr)
      : slot_(slot), upload_(upload) {}
  void polled(const monitor_options &o) override;
  void drawn(const monitor_options &o) override;
  // The snapshot of the records as they stand, at `unix_time`; adds a
  // second to the history. `upload`, when given, is the collection of the
  // IFB device (named `upload_device`), read beside the records'.
  // `exposition`, when given, is the tick's, already written.
  std::shared_ptr<const web_snapshot> build(
      const monitor_options &o, double unix_time, device_collection *upload = nullptr,
      std::string_view upload_device = {},
      const std::vector<std::string_view> *exposition = nullptr);

 private:
  // Before anything is read of the lists: what was made of them is made
  // again when they were read again.
  void follow(const monitor_options &o);
  // The history's rows as `s` has them, from those of the last snapshot.
  void move_rows(const web_snapshot &s);

  snapshot_slot &slot_;
  upload_poll *upload_;
  rate_history history_;
  std::vector<std::string_view> pieces_;
  std::shared_ptr<const web_lookup> lookup_;
  std::uint64_t reads_ = 0;
  std::shared_ptr<const web_snapshot> last_;
  // The configuration was read again since the last snapshot.
  bool rows_move_ = false;
};

// True when `bytes_per_second` is at 95 % of a ceiling of `ceil_kbit` or
// more.
bool held_at_ceiling(double bytes_per_second, int ceil_kbit);
