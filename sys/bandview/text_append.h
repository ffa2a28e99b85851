// Text for the machine-readable writers: a growing buffer that is never
// cleared byte by byte, and a cursor that writes numbers (std::to_chars,
// so no locale and no format parsing stands between a figure and its
// digits) and escaped names into room reserved beforehand. At 60,000
// classes a tick writes tens of megabytes, one small piece at a time.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "text_escape.h"

class text_buffer {
 public:
  void clear() { used_ = 0; }
  // A cursor with room for at least `n` more bytes; hand it back to
  // commit() once written.
  char *reserve(std::size_t n) {
    if (size_ - used_ < n) {
      grow(n);
    }
    return data_.get() + used_;
  }
  void commit(const char *end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  void append(std::string_view s) {
    char *p = reserve(s.size());
    std::memcpy(p, s.data(), s.size());
    commit(p + s.size());
  }
  std::string_view view() const { return {data_.get(), used_}; }
  bool empty() const { return used_ == 0; }

 private:
  void grow(std::size_t n);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

// Room that one number takes at most.
inline constexpr std::size_t number_room = 24;
// Room that append_fixed takes at most: a float's range in fixed notation.
inline constexpr std::size_t fixed_room = 64;
// Room that an escaped name of `n` bytes takes at most, as a JSON string
// (quotes included) or a label value.
constexpr std::size_t escaped_room(std::size_t n) { return json_string_room(n); }

inline char *put(char *p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

inline char *put_number(char *p, std::int64_t v) {
  return std::to_chars(p, p + number_room, v).ptr;
}

inline char *put_unsigned(char *p, std::uint64_t v) {
  return std::to_chars(p, p + number_room, v).ptr;
}

// `digits` decimals, rounded as printf's "%.*f" rounds; figures beyond a
// float's range (which no history holds) are written as 0.
inline char *put_fixed(char *p, double v, int digits = 2) {
  const auto r = std::to_chars(p, p + fixed_room, v, std::chars_format::fixed, digits);
  if (r.ec != std::errc{}) {
    *p = '0';
    return p + 1;
  }
  return r.ptr;
}

// A class id as tc writes it: major and minor in hex.
inline char *put_class_id(char *p, int major, int minor) {
  p = std::to_chars(p, p + 8, static_cast<unsigned>(major), 16).ptr;
  *p++ = ':';
  return std::to_chars(p, p + 8, static_cast<unsigned>(minor), 16).ptr;
}

// A Prometheus label value, without its quotes: backslash, double quote
// and newline escaped as the text format asks, other control characters
// and DEL as " ", and bytes beyond ASCII as put_utf8_text says, as the
// JSON lines write them.
char *put_label_value(char *p, std::string_view s);

// The same, appended to a string (for tests and short texts). JSON
// strings are text_escape.h's.
void append_label_value(std::string &out, std::string_view s);
void append_fixed(std::string &out, double v, int digits = 2);
void append_class_id(std::string &out, int major, int minor);
void append_number(std::string &out, std::int64_t v);
