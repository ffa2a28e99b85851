// Text shown where not every byte may stand as itself: JSON strings, and
// the \xNN spelling that messages and dumps give a byte they cannot show.
// Each place that shows text keeps its own choice of the bytes it escapes
// (a message quotes its argument, a dump shows tabs); the spellings are
// these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Room that a JSON string of `n` bytes takes at most, quotes included.
constexpr std::size_t json_string_room(std::size_t n) { return 6 * n + 2; }

// A JSON string, quotes included, written at `p` (with json_string_room
// of room); returns its end. '"' and '\' go after a backslash; control
// characters and bytes beyond ASCII are written as \u00xx, so that the
// text is valid JSON whatever bytes it holds.
char *put_json_string(char *p, std::string_view s);
void append_json_string(std::string &out, std::string_view s);

// How one byte of a text is shown: as itself, after a backslash, by its C
// escape (only tab, newline and carriage return have one; any other byte
// so marked is shown in hex), or as \xNN in lower-case hex.
enum class shown_byte { itself, backslashed, named, hex };

// Appends `text` to `out`, each byte shown as `rule` says.
void append_escaped(std::string &out, std::string_view text, shown_byte (*rule)(unsigned char c));
