/*
 * Reads the sqm cell of a subscriber list as the words of a leaf queue, and turns a client's queue
 * back into a cell. read_sqm passes the cell through a line of tests: no queue asked for, the
 * characters, the kind, then the kind's options. The first test that fails sets a problem, and the
 * words reach the result only after the last one passes. sqm_cell goes the other way.
 */
#include "sqm.h"

#include <vector>

#include "cell_text.h"
#include "config_writer.h"
#include "format.h"
#include "names.h"
#include "que_kinds.h"

namespace {

constexpr const char *not_words =
    "is not a leaf queue of tc words (letters, digits, '_', '.', '-')";
constexpr const char *unknown_kind =
    "names no leaf queue the configuration takes: none, or one of pfifo, pfifo_head_drop, "
    "bfifo, tbf, codel, fq_codel, pie, fq_pie, sfq, fq and cake, with its options";
constexpr const char *bare_refused = "gives %s no parameter, which tc refuses";
constexpr const char *unknown_option = "gives %s the option %s, which %s does not take";
constexpr const char *bad_value = "gives %s's option %s no value of its form";

// Setting bit 0x20 lowers a letter, and only 'N' and 'n' come out as 'n', so "None" and "NONE"
// match too. The sizes are compared first, so the index stays inside both words.
bool is_none(std::string_view word) {
  constexpr std::string_view none = "none";
  if (word.size() != none.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((word[i] | 0x20) != none[i]) return false;
  }
  return true;
}

// Splits at each blank, so two blanks in a row would give an empty word. An empty string gives one
// empty word, so there is a words[0] for every input.
std::vector<std::string> words_of(const std::string &que) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at <= que.size();) {
    const std::size_t blank = std::min(que.find(' ', at), que.size());
    words.push_back(que.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

}  // namespace

sqm_reading read_sqm(std::string_view cell) {
  sqm_reading r;
  cell = trimmed(cell);
  if (cell.empty() || is_none(cell)) {
    r.ok = true;
    return r;
  }
  std::string que = que_words(cell);
  if (que.empty()) {
    r.problem = not_words;
    return r;
  }
  // Exports capitalise the kind ("Cake") as often as not; tc knows it in
  // lower case only. Options stay as written: their case is the kind's.
  for (std::size_t i = 0; i < que.size() && que[i] != ' '; ++i) {
    if (que[i] >= 'A' && que[i] <= 'Z') que[i] = static_cast<char>(que[i] + 32);
  }
  // The words are copies, so `kind` stays good when `que` is moved into the result below.
  const std::vector<std::string> words = words_of(que);
  const std::string &kind = words[0];
  const que_kind_use use = que_kind(kind);
  if (use == que_kind_use::unknown) {
    r.problem = unknown_kind;
    return r;
  }
  if (use == que_kind_use::with_parameters && words.size() == 1) {
    r.problem = format(bare_refused, kind.c_str());
    return r;
  }
  const que_refusal refusal = check_que_words(words);
  switch (refusal.why) {
    case que_refusal::reason::none:
      r.ok = true;
      r.que = std::move(que);
      return r;
    case que_refusal::reason::unknown_option:
      r.problem = format(unknown_option, kind.c_str(), refusal.word.c_str(), kind.c_str());
      return r;
    case que_refusal::reason::bad_value:
      r.problem = format(bad_value, kind.c_str(), refusal.word.c_str());
      return r;
    case que_refusal::reason::unknown_kind:
      break;
  }
  r.problem = unknown_kind;
  return r;
}

std::string sqm_cell(std::string_view que, int limit) {
  if (que == fifo_words(limit)) return {};
  return std::string(que);
}
