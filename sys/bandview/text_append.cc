/*
 * Holds the buffer's growth, the escaping of label values, and string versions of the cursor
 * writers, which share one helper that makes worst-case room and then trims it.
 */
#include "text_append.h"

#include <algorithm>

void text_buffer::grow(std::size_t n) {
  // Doubling keeps many small appends cheap, and a larger piece sets the size itself: with 100 of
  // 100 bytes used, 10 more give 200, 150 more give 250.
  const std::size_t size = std::max(used_ + n, 2 * size_);
  std::unique_ptr<char[]> data(new char[size]);
  if (used_) {
    std::memcpy(data.get(), data_.get(), used_);
  }
  // The old block is freed here, so cursors and views taken earlier no longer hold.
  data_ = std::move(data);
  size_ = size;
}

char *put_label_value(char *p, std::string_view s) {
  return put_utf8_text(p, s, [](char *q, unsigned char c) {
    if (c == '"' || c == '\\') {
      *q++ = '\\';
      *q++ = static_cast<char>(c);
    } else if (c == '\n') {
      q = put(q, "\\n");
    } else if (c < 0x20 || c == 0x7f) {
      *q++ = ' ';
    } else {
      *q++ = static_cast<char>(c);
    }
    return q;
  });
}

namespace {

template <typename Put>
void append_with(std::string &out, std::size_t room, Put put_it) {
  const std::size_t used = out.size();
  out.resize(used + room);
  // data() is taken after the first resize, which may move the text; the writer's end pointer
  // gives the final length.
  out.resize(static_cast<std::size_t>(put_it(out.data() + used) - out.data()));
}

}  // namespace

void append_label_value(std::string &out, std::string_view s) {
  append_with(out, escaped_room(s.size()), [&](char *p) { return put_label_value(p, s); });
}

void append_fixed(std::string &out, double v, int digits) {
  append_with(out, fixed_room, [&](char *p) { return put_fixed(p, v, digits); });
}

void append_class_id(std::string &out, int major, int minor) {
  append_with(out, number_room, [&](char *p) { return put_class_id(p, major, minor); });
}

void append_number(std::string &out, std::int64_t v) {
  append_with(out, number_room, [&](char *p) { return put_number(p, v); });
}
