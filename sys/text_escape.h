// Text shown where not every byte may stand as itself: JSON strings, and
// the \xNN spelling that messages and dumps give a byte they cannot show.
// Each place that shows text keeps its own choice of the bytes it escapes
// (a message quotes its argument, a dump shows tabs); the spellings are
// these.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Room that a JSON string of `n` bytes takes at most, quotes included.
constexpr std::size_t json_string_room(std::size_t n) { return 6 * n + 2; }

// The length of the well-formed UTF-8 sequence that `s` (not empty)
// starts with, 1 to 4; 0 when its first byte starts none: a continuation
// byte, a byte no sequence holds, an overlong form, a surrogate, a code
// point past U+10FFFF, or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view s);

// A byte of no well-formed sequence, as the four characters \xNN (hex in
// lower case) in a format that escapes a backslash with a backslash: the
// five bytes `\\xNN`.
char *put_stray_byte(char *p, unsigned char c);

// Text for a format whose strings are UTF-8 and whose escapes start with a
// backslash, so that a backslash of the text is written "\\" (JSON
// strings, Prometheus label values). Names that are valid UTF-8 stand as
// themselves; the bytes of a name that is not, which such a format cannot
// hold, are written by put_stray_byte, the same way in every such format.
// (A name that holds a backslash, "x" and two hex digits reads the same as
// one with that byte; the configuration allows no backslash in names.) The
// ASCII bytes are written by `ascii(p, c)`, which returns the end.
template <typename Ascii>
char *put_utf8_text(char *p, std::string_view s, Ascii ascii) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
      p = ascii(p, c);
      ++at;
    } else if (const std::size_t n = utf8_sequence_length(s.substr(at))) {
      std::memcpy(p, s.data() + at, n);
      p += n;
      at += n;
    } else {
      p = put_stray_byte(p, c);
      ++at;
    }
  }
  return p;
}

// A JSON string, quotes included, written at `p` (with json_string_room
// of room); returns its end. '"' and '\' go after a backslash, control
// characters and DEL are written as \u00xx, other bytes as put_utf8_text
// says, so that the text is valid JSON whatever bytes it holds.
char *put_json_string(char *p, std::string_view s);
void append_json_string(std::string &out, std::string_view s);

// How one byte of a text is shown: as itself, after a backslash, by its C
// escape (only tab, newline and carriage return have one; any other byte
// so marked is shown in hex), or as \xNN in lower-case hex.
enum class shown_byte { itself, backslashed, named, hex };

// Appends `text` to `out`, each byte shown as `rule` says.
void append_escaped(std::string &out, std::string_view text, shown_byte (*rule)(unsigned char c));
