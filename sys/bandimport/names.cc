/*
 * Turns the text of cells into what a configuration can hold (names, comments, queue words, ids)
 * and turns comments back into cells. The functions share no state and report a cell they cannot
 * use by an empty result or -1, leaving the message to the caller.
 */
#include "names.h"

#include <climits>
#include <cstdint>

#include "cell_text.h"
#include "text_escape.h"

namespace {

bool name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool word_byte(char c) { return name_byte(c) || c == '.'; }

shown_byte comment_byte(unsigned char c) {
  if (c == '\\') return shown_byte::backslashed;
  if (c < 0x20) return shown_byte::named;
  return c == 0x7f ? shown_byte::hex : shown_byte::itself;
}

}  // namespace

// A run of other bytes becomes one hyphen, and only between bytes that are kept: " Site  A!" gives
// Site-A. Hyphens at either end are cut, so a cell without a usable byte gives an empty name.
std::string reworded_name(std::string_view cell) {
  std::string out;
  bool gap = false;
  for (char c : cell) {
    if (!name_byte(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += c;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  std::size_t lead = 0;
  while (lead < out.size() && out[lead] == '-') ++lead;
  return out.substr(lead);
}

bool name_as_written(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!name_byte(c)) return false;
  }
  return true;
}

bool is_default_keyword(std::string_view name) {
  constexpr std::string_view keyword = "default";
  if (name.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Folds ASCII letters by hand, so the locale has no say.
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != keyword[i]) return false;
  }
  return true;
}

std::string comment_text(std::string_view cell) {
  std::string out;
  // The cut is made in bytes of the cell before escaping, so the text written can be longer than
  // the limit.
  append_escaped(out, cell.substr(0, longest_comment_cell), comment_byte);
  if (cell.size() > longest_comment_cell) out += "...";
  return out;
}

// Undoes the escapes of comment_text, but cannot restore what it cut. A backslash that starts no
// known escape is kept as it is.
std::string comment_cell(std::string_view text) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c != '\\' || next == '\0') {
      out += c;
    } else if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
      ++i;
    } else if (next == 'x' && i + 3 < text.size() && hex(text[i + 2]) >= 0 &&
               hex(text[i + 3]) >= 0) {
      out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
      i += 3;
    } else {
      out += c;
    }
  }
  return out;
}

// Blanks between words shrink to one space. A blank cell and a cell with a refused byte both give
// an empty result, so a caller must tell them apart itself.
std::string que_words(std::string_view cell) {
  std::string out;
  bool gap = false;
  for (char c : trimmed(cell)) {
    if (c == ' ' || c == '\t') {
      gap = true;
      continue;
    }
    if (!word_byte(c)) return {};
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// -1 means not a plain decimal. A lone "0" is accepted as 0, and the range is for the caller to
// check.
std::int64_t client_id(std::string_view cell) {
  cell = trimmed(cell);
  if (cell.empty() || (cell[0] == '0' && cell.size() > 1)) return -1;
  std::int64_t n = 0;
  for (char c : cell) {
    if (c < '0' || c > '9') return -1;
    // Past any id, the value no longer matters: it is too large.
    if (n <= INT_MAX) n = n * 10 + (c - '0');
  }
  return n;
}
