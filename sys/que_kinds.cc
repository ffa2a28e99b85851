/*
 * Checks the words of a leaf queue against tables of kinds and their options, and works out how
 * much a fifo leaf can hold. check_que_words finds the kind by the first word, then walks the
 * options, each of which says what form of value must follow it. que_kind answers from the same
 * table, while leaf_capacity splits the text itself and does not check it against the tables.
 * Nothing here keeps state between calls.
 */
#include "que_kinds.h"

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <span>

namespace {

// What follows an option word: nothing, or one value of tc's forms.
enum class value { flag, count, time, size, rate };

// One option word and the form of what follows it; the form also decides whether the walk in
// check_que_words steps over one word or two.
struct option {
  std::string_view word;
  value takes;
};

// The options are a view of one of the static arrays below, so a kind owns nothing and stays valid
// for the whole run.
struct kind {
  std::string_view name;
  std::span<const option> options;
  bool bare = true;  // tc takes it without a parameter
};

// The leaf queues of tc that take parameters, with the options a leaf below
// an HTB class has use for. A bare `que WORD` is not checked here: the
// reader has always taken any name, and CHECK and the proof judge it.
constexpr option pfifo_options[] = {
    {"limit", value::count},
};
constexpr option pfifo_head_drop_options[] = {
    {"limit", value::count},
};
// The same word as in pfifo, but a size: "limit 10kb" passes here, while pfifo takes digits alone.
constexpr option bfifo_options[] = {
    {"limit", value::size},
};
constexpr option tbf_options[] = {
    {"rate", value::rate},     {"burst", value::size},   {"buffer", value::size},
    {"maxburst", value::size}, {"latency", value::time}, {"limit", value::size},
    {"peakrate", value::rate}, {"mtu", value::size},     {"minburst", value::size},
};
constexpr option codel_options[] = {
    {"limit", value::count},       {"target", value::time}, {"interval", value::time},
    {"ce_threshold", value::time}, {"ecn", value::flag},    {"noecn", value::flag},
};
constexpr option fq_codel_options[] = {
    {"limit", value::count},       {"flows", value::count},      {"target", value::time},
    {"interval", value::time},     {"quantum", value::size},     {"memory_limit", value::size},
    {"ce_threshold", value::time}, {"drop_batch", value::count}, {"ecn", value::flag},
    {"noecn", value::flag},
};
constexpr option pie_options[] = {
    {"limit", value::count}, {"target", value::time},   {"tupdate", value::time},
    {"alpha", value::count}, {"beta", value::count},    {"ecn", value::flag},
    {"noecn", value::flag},  {"bytemode", value::flag}, {"nobytemode", value::flag},
};
constexpr option fq_pie_options[] = {
    {"limit", value::count},     {"flows", value::count},       {"target", value::time},
    {"tupdate", value::time},    {"alpha", value::count},       {"beta", value::count},
    {"quantum", value::size},    {"memory_limit", value::size}, {"ecn_prob", value::count},
    {"ecn", value::flag},        {"noecn", value::flag},        {"bytemode", value::flag},
    {"nobytemode", value::flag},
};
// perturb is a plain count, so 10 passes and 10s is refused.
constexpr option sfq_options[] = {
    {"limit", value::count},   {"perturb", value::count}, {"quantum", value::size},
    {"divisor", value::count}, {"flows", value::count},   {"depth", value::count},
    {"headdrop", value::flag},
};
constexpr option fq_options[] = {
    {"limit", value::count},          {"flow_limit", value::count}, {"quantum", value::size},
    {"initial_quantum", value::size}, {"maxrate", value::rate},     {"buckets", value::count},
    {"refill_delay", value::time},    {"horizon", value::time},     {"ce_threshold", value::time},
    {"pacing", value::flag},          {"nopacing", value::flag},
};
// Nearly all of these are flags. flows is one here but takes a count in fq_codel, fq_pie and sfq,
// which is why a word is looked up within its own kind and not in one common list.
constexpr option cake_options[] = {
    {"bandwidth", value::rate},     {"unlimited", value::flag},
    {"rtt", value::time},           {"memlimit", value::size},
    {"overhead", value::count},     {"mpu", value::count},
    {"fwmark", value::count},       {"besteffort", value::flag},
    {"diffserv3", value::flag},     {"diffserv4", value::flag},
    {"diffserv8", value::flag},     {"precedence", value::flag},
    {"flowblind", value::flag},     {"srchost", value::flag},
    {"dsthost", value::flag},       {"hosts", value::flag},
    {"flows", value::flag},         {"dual-srchost", value::flag},
    {"dual-dsthost", value::flag},  {"triple-isolate", value::flag},
    {"nat", value::flag},           {"nonat", value::flag},
    {"wash", value::flag},          {"nowash", value::flag},
    {"ack-filter", value::flag},    {"ack-filter-aggressive", value::flag},
    {"no-ack-filter", value::flag}, {"split-gso", value::flag},
    {"no-split-gso", value::flag},  {"ethernet", value::flag},
    {"docsis", value::flag},        {"atm", value::flag},
    {"noatm", value::flag},         {"ptm", value::flag},
    {"raw", value::flag},           {"conservative", value::flag},
    {"ingress", value::flag},       {"egress", value::flag},
    {"datacentre", value::flag},    {"lan", value::flag},
    {"metro", value::flag},         {"regional", value::flag},
    {"internet", value::flag},      {"oceanic", value::flag},
    {"satellite", value::flag},     {"interplanetary", value::flag},
};
// tbf alone has bare set to false, which que_kind reports as with_parameters.
constexpr std::array kinds{
    kind{"pfifo", pfifo_options}, kind{"pfifo_head_drop", pfifo_head_drop_options},
    kind{"bfifo", bfifo_options}, kind{"tbf", tbf_options, false},
    kind{"codel", codel_options}, kind{"fq_codel", fq_codel_options},
    kind{"pie", pie_options},     kind{"fq_pie", fq_pie_options},
    kind{"sfq", sfq_options},     kind{"fq", fq_options},
    kind{"cake", cake_options},
};

// Digits, with a fraction where tc reads one, then one of the units.
bool number_with_unit(std::string_view w, bool fraction,
                      std::initializer_list<std::string_view> units) {
  // The whole word must be used up: digits, perhaps a fraction, then exactly one listed unit or
  // none. With the time units, "1.5ms" leaves "ms" and passes; "1.5m" leaves "m" and fails. Units
  // are compared as written, so capitals do not match.
  std::size_t i = 0;
  while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
  // A sign, a leading point or an empty word stops here, since at least one digit must come first.
  if (i == 0) return false;
  if (fraction && i < w.size() && w[i] == '.') {
    const std::size_t start = ++i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
    // A point needs a digit after it: "1." is refused.
    if (i == start) return false;
  }
  const std::string_view unit = w.substr(i);
  if (unit.empty()) return true;
  for (std::string_view u : units)
    if (unit == u) return true;
  return false;
}

bool valid(value takes, std::string_view w) {
  switch (takes) {
    case value::flag:
      return false;
    case value::count:
      // With no units listed, only a word made up of digits passes.
      return number_with_unit(w, false, {});
    case value::time:
      return number_with_unit(w, true,
                              {"s", "sec", "secs", "ms", "msec", "msecs", "us", "usec", "usecs"});
    case value::size:
      return number_with_unit(w, false,
                              {"b", "k", "kb", "m", "mb", "g", "gb", "kbit", "mbit", "gbit"});
    case value::rate:
      return number_with_unit(w, true,
                              {"bit", "kbit", "mbit", "gbit", "bps", "kbps", "mbps", "gbps"});
  }
  return false;
}

// The pointer is into the static table, so callers may keep it; null means the name is not listed.
const kind *kind_of(std::string_view name) {
  for (const kind &k : kinds)
    if (k.name == name) return &k;
  return nullptr;
}

const option *option_of(const kind &k, std::string_view word) {
  for (const option &o : k.options)
    if (o.word == word) return &o;
  return nullptr;
}

}  // namespace

// For "fq_codel limit 100 ecn" the walk takes limit, checks 100 and steps over it, then takes ecn
// as a flag and ends with an empty refusal. The first word that does not fit ends the check. An
// option given twice passes, as no record is kept of those seen.
que_refusal check_que_words(const std::vector<std::string> &words) {
  using reason = que_refusal::reason;
  // No words, or a kind alone, pass before the lookup, so even an unlisted name is accepted when
  // it stands bare.
  if (words.size() < 2) return {};
  const kind *k = kind_of(words[0]);
  if (!k) return {reason::unknown_kind, words[0]};
  for (std::size_t i = 1; i < words.size(); ++i) {
    const option *o = option_of(*k, words[i]);
    if (!o) return {reason::unknown_option, words[i]};
    if (o->takes == value::flag) continue;
    // The test for a last word comes first, as it keeps words[i + 1] in range. The refusal names
    // the option, not its value, so a missing value and a malformed one are reported alike.
    if (i + 1 == words.size() || !valid(o->takes, words[i + 1]))
      return {reason::bad_value, words[i]};
    // Steps over the value, which would otherwise be looked up as an option.
    ++i;
  }
  return {};
}

que_kind_use que_kind(std::string_view name) {
  const kind *k = kind_of(name);
  if (!k) return que_kind_use::unknown;
  return k->bare ? que_kind_use::bare : que_kind_use::with_parameters;
}

// "bfifo limit 10kb" gives 10 * 1024 = 10240 with the second field true, for bytes; "pfifo limit
// 64" gives 64 with it false, for packets. Other kinds, and a fifo without a limit and its value,
// give the empty result.
que_capacity leaf_capacity(std::string_view que) {
  std::vector<std::string_view> w;
  for (std::size_t at = 0; at < que.size();) {
    const std::size_t blank = que.find(' ', at);
    const std::size_t end = blank == std::string_view::npos ? que.size() : blank;
    // Blanks in a row, or at either end, make no empty words.
    if (end > at) w.push_back(que.substr(at, end - at));
    at = end + 1;
  }
  if (w.empty()) return {};
  const bool packets = w[0] == "pfifo" || w[0] == "pfifo_head_drop";
  if (!packets && w[0] != "bfifo") return {};
  // Stops one short of the end so that w[i + 1] exists; the first limit found is the answer.
  for (std::size_t i = 1; i + 1 < w.size(); ++i) {
    if (w[i] != "limit") continue;
    // strtoull needs a terminated string, which a view into que does not promise. The copy must
    // also outlive unit, which points into it.
    const std::string text(w[i + 1]);
    char *end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    const std::string_view unit(end);
    // A packet count has no unit to apply. For bytes, the bit units are the 1024-based ones
    // divided by 8, so kbit is 1024 / 8 = 128; "b" or no unit leaves n as it is.
    if (!packets) {
      if (unit == "k" || unit == "kb")
        n *= 1024;
      else if (unit == "m" || unit == "mb")
        n *= 1024 * 1024;
      else if (unit == "g" || unit == "gb")
        n *= 1024ULL * 1024 * 1024;
      else if (unit == "kbit")
        n *= 128;
      else if (unit == "mbit")
        n *= 128 * 1024;
      else if (unit == "gbit")
        n *= 128ULL * 1024 * 1024;
    }
    return {true, !packets, n};
  }
  return {};
}
