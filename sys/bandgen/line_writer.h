// Output of the renderers: their format strings in printf's notation,
// written into a buffer that goes to the stream in large pieces. A million
// filter lines through fprintf cost more in its locking and its general
// conversions than in anything bandgen itself does.
//
// The format strings use %s (a C string or a std::string_view, up to its
// first NUL as printf would write it), %d and %u (decimal of whatever
// integer is given), %x (lower-case hexadecimal) and %%. Anything else is a
// fault of the format string; -Wformat cannot check these, the golden files
// do.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

class line_writer {
 public:
  explicit line_writer(FILE *out) : out_(out) { buffer_.reserve(flush_at + 4096); }
  ~line_writer() { flush(); }
  line_writer(const line_writer &) = delete;
  line_writer &operator=(const line_writer &) = delete;

  template <typename... Args>
  void print(const char *format, const Args &...args) {
    const arg list[] = {arg(args)..., arg()};
    std::size_t next = 0;
    for (const char *p = format; *p; ++p) {
      if (*p != '%') {
        const char *plain = std::strchr(p, '%');
        const std::size_t n = plain ? static_cast<std::size_t>(plain - p) : std::strlen(p);
        buffer_.append(p, n);
        p += n - 1;
        continue;
      }
      ++p;
      if (*p == '%') {
        buffer_ += '%';
        continue;
      }
      put(list[next++], *p);
    }
    if (buffer_.size() >= flush_at) flush();
  }

  void flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t flush_at = 1 << 16;

  struct arg {
    enum class kind { none, text, signed_number, unsigned_number } k = kind::none;
    std::string_view text{};
    long long s = 0;
    unsigned long long u = 0;

    arg() = default;
    arg(const char *t) : k(kind::text), text(t) {}
    arg(std::string_view t) : k(kind::text), text(t.substr(0, t.find('\0'))) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    arg(T v) {
      if constexpr (std::is_signed_v<T>) {
        k = kind::signed_number;
        s = v;
      } else {
        k = kind::unsigned_number;
        u = v;
      }
    }
  };

  void put(const arg &a, char conversion) {
    if (a.k == arg::kind::text) {
      buffer_.append(a.text);
      return;
    }
    char digits[24];
    const int base = conversion == 'x' ? 16 : 10;
    const std::to_chars_result r = a.k == arg::kind::signed_number
                                       ? std::to_chars(digits, digits + sizeof digits, a.s, base)
                                       : std::to_chars(digits, digits + sizeof digits, a.u, base);
    buffer_.append(digits, r.ptr);
  }

  FILE *const out_;
  std::string buffer_;
};
