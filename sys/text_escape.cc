/*
 * Spells arbitrary bytes as text in two ways. The JSON path writes through a bare pointer without
 * checking bounds, so the room must exist beforehand; append_json_string provides it for a
 * std::string. That path copies well-formed UTF-8 whole and spells out stray bytes. append_escaped
 * grows its string as it goes and judges each byte alone, without regard to UTF-8.
 */
#include "text_escape.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::size_t utf8_sequence_length(std::string_view s) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(0);
  if (c < 0x80) {
    return 1;
  }
  // The second byte's range is narrower after the lead bytes that would
  // otherwise start overlong forms (C0, C1, E0, F0), surrogates (ED) or
  // code points past U+10FFFF (F4).
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    low = c == 0xe0 ? 0xa0 : low;
    high = c == 0xed ? 0x9f : high;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    low = c == 0xf0 ? 0x90 : low;
    high = c == 0xf4 ? 0x8f : high;
  } else {
    return 0;
  }
  // The size test comes first, so byte(1) is read only if present. After e0, a second byte of 9f
  // is below a0 and gives 0.
  if (s.size() < n || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < n; i++) {
    if ((byte(i) & 0xc0) != 0x80) {
      return 0;
    }
  }
  return n;
}

char *put_stray_byte(char *p, unsigned char c) {
  *p++ = '\\';
  *p++ = '\\';
  *p++ = 'x';
  *p++ = hex_digits[c >> 4];
  *p++ = hex_digits[c & 0xf];
  return p;
}

char *put_json_string(char *p, std::string_view s) {
  *p++ = '"';
  p = put_utf8_text(p, s, [](char *q, unsigned char c) {
    if (c == '"' || c == '\\') {
      *q++ = '\\';
      *q++ = static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      *q++ = '\\';
      *q++ = 'u';
      *q++ = '0';
      *q++ = '0';
      *q++ = hex_digits[c >> 4];
      *q++ = hex_digits[c & 0xf];
    } else {
      *q++ = static_cast<char>(c);
    }
    return q;
  });
  *p++ = '"';
  return p;
}

void append_json_string(std::string &out, std::string_view s) {
  const std::size_t used = out.size();
  // Takes the worst case, then cuts back to the end written: "ab" gets 14 bytes and keeps 4.
  // Resizing may move the buffer, so `s` must not point into `out`.
  out.resize(used + json_string_room(s.size()));
  out.resize(static_cast<std::size_t>(put_json_string(out.data() + used, s) - out.data()));
}

void append_escaped(std::string &out, std::string_view text, shown_byte (*rule)(unsigned char c)) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    shown_byte shown = rule(c);
    if (shown == shown_byte::named) {
      // 0 means no C escape exists, so 0x01 goes on to hex as \x01.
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
      // `named` has been handled or changed to `hex` by now; its label just completes the switch.
      case shown_byte::named:
      case shown_byte::hex:
        out += "\\x";
        out += hex_digits[c >> 4];
        out += hex_digits[c & 0xf];
        break;
    }
  }
}
