#include "text_escape.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

char *put_json_string(char *p, std::string_view s) {
  *p++ = '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = ch;
    } else if (c < 0x20 || c >= 0x7f) {
      *p++ = '\\';
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = hex_digits[c >> 4];
      *p++ = hex_digits[c & 0xf];
    } else {
      *p++ = ch;
    }
  }
  *p++ = '"';
  return p;
}

void append_json_string(std::string &out, std::string_view s) {
  const std::size_t used = out.size();
  out.resize(used + json_string_room(s.size()));
  out.resize(static_cast<std::size_t>(put_json_string(out.data() + used, s) - out.data()));
}

void append_escaped(std::string &out, std::string_view text, shown_byte (*rule)(unsigned char c)) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    shown_byte shown = rule(c);
    if (shown == shown_byte::named) {
      const char name = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : 0;
      if (name) {
        out += '\\';
        out += name;
        continue;
      }
      shown = shown_byte::hex;
    }
    switch (shown) {
      case shown_byte::itself:
        out += ch;
        break;
      case shown_byte::backslashed:
        out += '\\';
        out += ch;
        break;
      case shown_byte::named:
      case shown_byte::hex:
        out += "\\x";
        out += hex_digits[c >> 4];
        out += hex_digits[c & 0xf];
        break;
    }
  }
}
