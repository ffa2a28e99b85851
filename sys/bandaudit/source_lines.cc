/*
 * Turns the reader's token stream into a record of line numbers that runs parallel to the class
 * and client lists. While a source_recorder lives, the reader hands each token to
 * recorder_access::take, which uses the token's place to decide whether it opens a class or
 * client, closes one, or gives a statement or entry its line. It also tracks the byte offset of
 * the last token, from which word_at can quote the text an error points at. All of this goes
 * through one global pointer, so two recorders must not overlap.
 */
#include "source_lines.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "reader.h"
#include "text_escape.h"

namespace {

// Null except while a source_recorder lives. The token handler follows it without a test, so the
// two must be set and cleared in the right order.
source_lines *recording = nullptr;

// The cast matters: the ctype functions are undefined for the negative values a plain char can
// hold.
bool starts_name(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
bool entry_start(char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':'; }
// The lengths are compared first because strncasecmp looks only at text.size() characters: without
// that, "cl" would pass for "client".
bool is(std::string_view text, const char *keyword) {
  return text.size() == std::strlen(keyword) && strncasecmp(text.data(), keyword, text.size()) == 0;
}

// Points into a vector, so it holds only until the next class is added.
class_lines *last_class(source_lines &s) { return s.classes.empty() ? nullptr : &s.classes.back(); }
client_lines *last_client(source_lines &s) {
  class_lines *q = last_class(s);
  return q && !q->clients.empty() ? &q->clients.back() : nullptr;
}

// The word stands in double quotes on one line of a message: line ends
// and tabs by their names, other control bytes in hex, quotes and
// backslashes after a backslash. Bytes beyond ASCII stay as they are, so
// that a word in UTF-8 reads as written.
shown_byte shown_in_message(unsigned char c) {
  if (c == '\r' || c == '\t' || c == '\n') {
    return shown_byte::named;
  }
  if (c < 0x20 || c == 0x7f) {
    return shown_byte::hex;
  }
  return c == '"' || c == '\\' ? shown_byte::backslashed : shown_byte::itself;
}

// Only a token that begins with a digit counts, so other tokens at the same place leave the line
// alone. If a statement is repeated, the later number wins. A null field means there is no class
// or client to record for.
void set(int *field, const std::string_view text, int line) {
  if (field && !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
    *field = line;
  }
}

}  // namespace

struct recorder_access {
  static void take(const scanned_token &t) {
    source_lines &s = *recording;
    const std::string_view text(t.text, static_cast<std::size_t>(t.length));
    s.last_line = t.line;
    // The running sum is a file offset only as long as every byte reaches the handler in some
    // token, blanks included. Tokens of 5, 1 and 4 bytes start at 0, 5 and 6.
    s.last_offset = s.offset_;
    s.last_length = text.size();
    s.offset_ += text.size();
    // Forgotten at each token, so that only a close made by the very last one can be undone. It
    // also drops the pointer before a vector below can grow and move what it points at.
    s.last_closed_ = nullptr;
    class_lines *q = last_class(s);
    client_lines *c = last_client(s);
    switch (t.place) {
      case token_place::class_name:
        // The default bandwidth's keyword stands where a class name could, in any case of letters;
        // it must not open a class, or every later index would be off by one.
        if (is(text, "default")) {
          break;
        }
        if (starts_name(text[0])) {
          s.classes.emplace_back().at = t.line;
        }
        break;
      case token_place::class_body:
        if (!q) {
          break;
        }
        if (is(text, "client")) {
          q->clients.emplace_back().at = t.line;
        }
        if (text[0] == '}') {
          q->closed = true;
          s.last_closed_ = &q->closed;
        }
        break;
      case token_place::client_body:
        if (c && text[0] == '}') {
          c->closed = true;
          s.last_closed_ = &c->closed;
        }
        break;
      case token_place::default_value:
        set(&s.default_at, text, t.line);
        break;
      case token_place::class_bandwidth:
        set(q ? &q->bandwidth : nullptr, text, t.line);
        break;
      case token_place::class_limit:
        set(q ? &q->limit : nullptr, text, t.line);
        break;
      case token_place::class_priority:
        set(q ? &q->priority : nullptr, text, t.line);
        break;
      case token_place::que_value:
        // Each token here that starts like a name sets the line, so a que spread over several
        // lines is recorded at the last of them.
        if (q && starts_name(text[0])) {
          q->que = t.line;
        }
        break;
      case token_place::client_bandwidth:
        set(c ? &c->bandwidth : nullptr, text, t.line);
        break;
      case token_place::client_limit:
        set(c ? &c->limit : nullptr, text, t.line);
        break;
      case token_place::client_priority:
        set(c ? &c->priority : nullptr, text, t.line);
        break;
      case token_place::client_mark:
        set(c ? &c->mark : nullptr, text, t.line);
        break;
      case token_place::client_upload:
        set(c ? &c->upload : nullptr, text, t.line);
        break;
      case token_place::client_id:
        set(c ? &c->id : nullptr, text, t.line);
        break;
      case token_place::client_que_value:
        if (c && starts_name(text[0])) {
          c->que = t.line;
        }
        break;
      // An entry is never one character; a lone digit is the catch-all's. An
      // IPv6 entry may start with a hex letter or a colon.
      case token_place::dst_list:
        if (c && text.size() > 1 && entry_start(text[0])) {
          c->dst.push_back(t.line);
        }
        break;
      case token_place::src_list:
        if (c && text.size() > 1 && entry_start(text[0])) {
          c->src.push_back(t.line);
        }
        break;
      case token_place::class_burst:
        set(q ? &q->burst : nullptr, text, t.line);
        break;
      case token_place::client_burst:
        set(c ? &c->burst : nullptr, text, t.line);
        break;
      case token_place::other:
        break;
    }
  }
};

// Harmless when the last token closed nothing, and a second call does nothing.
void source_lines::refuse_last_token() {
  if (last_closed_) {
    *last_closed_ = false;
  }
  last_closed_ = nullptr;
}

// Null past the end, since the lists may hold a class for which no line was recorded. The pointer
// is good only while no more classes are added.
const class_lines *source_lines::class_at(std::size_t i) const {
  return i < classes.size() ? &classes[i] : nullptr;
}

const client_lines *source_lines::client_at(std::size_t class_index,
                                            std::size_t client_index) const {
  const class_lines *q = class_at(class_index);
  return q && client_index < q->clients.size() ? &q->clients[client_index] : nullptr;
}

// The target is set before the handler is installed, so no token can arrive while it is null.
source_recorder::source_recorder(source_lines &lines) {
  recording = &lines;
  set_reader_token_handler(&recorder_access::take);
}

// The reverse order of the constructor, for the same reason.
source_recorder::~source_recorder() {
  set_reader_token_handler(nullptr);
  recording = nullptr;
}

// content must be the text the tokens were read from: only the offset is checked against its size,
// not offset plus length.
std::string word_at(const std::string &content, std::size_t offset, std::size_t length) {
  if (offset >= content.size()) {
    return "";
  }
  std::size_t end = offset + length;
  auto in_word = [](char c) { return starts_name(c) || c == '.' || c == '/'; };
  // A misspelt keyword matches no rule and reaches the error as a single character: for "clint" at
  // its c, the end moves on to take the whole word. Dots and slashes count, so an address is not
  // cut short.
  if (length == 1 && in_word(content[offset])) {
    while (end < content.size() && in_word(content[end])) {
      ++end;
    }
  }
  // The word, trimmed of blanks, at most a line's worth.
  std::size_t begin = offset;
  while (begin < end && (content[begin] == ' ' || content[begin] == '\t')) {
    ++begin;
  }
  while (end > begin && (content[end - 1] == ' ' || content[end - 1] == '\t')) {
    --end;
  }
  // The cut counts bytes before escaping, so the text returned can be longer than 40.
  if (end - begin > 40) {
    end = begin + 40;
  }
  std::string out;
  append_escaped(out, std::string_view(content).substr(begin, end - begin), shown_in_message);
  return out;
}
