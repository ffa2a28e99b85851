// The label text of every series of the exposition, one per record, kept
// from one tick to the next: the names, the class id, the device and the
// direction of a record change only with the configuration or with the
// classes the kernel reports, while its samples are written every second.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

class series_labels {
 public:
  // Starts a walk of the records. A change of device or direction makes
  // every text anew.
  void begin(std::string_view device, std::string_view direction);
  // `{device="...",...,classid="..."} ` of the walk's next record, made
  // only when it differs from the record at the same place on the last
  // walk. Valid until the next call.
  std::string_view next(const monitor_record &r);

 private:
  // What the text is made of, compared by value: a configuration read
  // anew may put other names at the addresses of the old ones.
  struct entry {
    record_kind kind;
    int major;
    int minor;
    std::string name;
    std::string class_name;
    std::size_t end;  // of the entry's text; it starts where the last ends
  };
  bool same(const entry &e, const monitor_record &r) const;
  std::string_view text_of(std::size_t at) const;

  std::vector<entry> entries_;
  std::string text_;
  std::string device_;
  std::string direction_;
  std::size_t at_ = 0;
};
