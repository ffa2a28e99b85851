/*
 * Gives each class and client of the global lists a minor that stays with its name across edits.
 * Parsing fills maps from a name to its minors; numbering hands those minors back to entries of
 * the same name, writes them into the lists and then replaces the maps with what it gave out. The
 * text is made from the lists, not from the maps, so they must be numbered before it is written.
 * Table and shard lines are only collected while parsing, and numbering leaves them untouched.
 */
#include "id_assignment.h"

#include <cstdint>
#include <cstdio>

#include "class_ids.h"
#include "filter_places.h"
#include "format.h"
#include "lists.h"
#include "numbering.h"
#include "shards.h"
#include "text_words.h"
#include "u32_ids.h"

namespace {

constexpr const char *class_format = "1:0x%x class %s\n";
constexpr const char *client_format = "1:0x%x client %s %s\n";
// The messages of parse carry neither path nor newline, since read_id_file puts the path before
// them.
constexpr const char *bad_line_format =
    "line %d: not \"1:0xMINOR class NAME\" or \"1:0xMINOR client NAME CLASS\"";
constexpr const char *bad_table_format =
    "line %d: not \"u32 0xTABLE NETWORK\" with a table id from 0x1 to 0x%x";
constexpr const char *bad_shard_format =
    "line %d: not \"shards COUNT\" with a count from 1 to %u, or after it \"shard SHARD CLASS\" "
    "with a shard below the count";
constexpr const char *bad_minor_format = "line %d: class id %s is outside 1:0x%x to 1:0x%x";
constexpr const char *twice_format = "line %d: class id 1:0x%x is given twice";
// These two end in a newline, unlike those of parse, and show the id in decimal, as the `id N;`
// statement gives it.
constexpr const char *asked_outside_format =
    "client %s in class %s asks for id %d, outside %u to %u\n";
constexpr const char *asked_twice_format =
    "client %s in class %s asks for id %d, which another client asked for first\n";

// Back to the positional numbering, as a numbering that fails leaves them.
void unnumber_lists() {
  // The whole list is cleared because a failure stops number_lists midway: entries before it hold
  // new minors, later ones may still hold those of an earlier numbering.
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    q->minor = 0;
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) c->minor = 0;
  }
}

// The space keeps class "ab" with client "c" apart from class "a" with client "bc". The class
// comes first here, though a client line of the file names the client first.
std::string client_key(std::string_view class_name, std::string_view client_name) {
  std::string key;
  key.reserve(class_name.size() + 1 + client_name.size());
  key.append(class_name).append(1, ' ').append(client_name);
  return key;
}

// "1:0x2a" as 0x2a; 0 for anything else.
unsigned int minor_of(std::string_view word) {
  constexpr std::string_view prefix = "1:0x";
  if (word.substr(0, prefix.size()) != prefix || word.size() == prefix.size() ||
      word.size() > prefix.size() + 8)
    return 0;
  // At most eight digits get this far, so the sum cannot overflow: "2a" gives 2, then 2 * 16 + 10
  // = 42. The 0 returned for a malformed word lies below first_minor, so the range check in parse
  // refuses it.
  std::uint64_t value = 0;
  for (const char ch : word.substr(prefix.size())) {
    const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                      : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                      : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                               : -1;
    if (digit < 0) return 0;
    value = value * 16 + static_cast<unsigned int>(digit);
  }
  return value > 0xffffffffu ? 0 : static_cast<unsigned int>(value);
}

// Which minors are taken, and the lowest one that may be free.
class minor_pool {
 public:
  // Indexed by the minor itself, hence last_minor + 1 slots; those below first_minor stay unused.
  minor_pool() : taken_(last_minor + 1, false) {}
  bool take(unsigned int m) {
    if (m < first_minor || m > last_minor || taken_[m]) return false;
    taken_[m] = true;
    return true;
  }
  // Needs a free minor to be left, or the search would run off the end; number_lists ensures it by
  // counting the entries first. next_ only moves up, which is enough because a taken minor is
  // never given back.
  unsigned int take_lowest() {
    while (taken_[next_]) ++next_;
    taken_[next_] = true;
    return next_;
  }

 private:
  std::vector<bool> taken_;
  unsigned int next_ = first_minor;
};

}  // namespace

// Drops whatever was held before. After a failure the lines ahead of the bad one remain in the
// members.
bool id_assignment::parse(std::string_view text, std::string &error) {
  classes_.clear();
  clients_.clear();
  tables_.clear();
  shards_.clear();
  // Shared by class and client lines, as both draw on one range of minors.
  std::vector<bool> seen(last_minor + 1, false);
  int number = 0;
  while (!text.empty()) {
    // A last line without a newline makes find return npos; the two min calls then end the line at
    // the text's end and keep the removal within it.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    const std::vector<std::string_view> words = words_of(line);
    // Filter places (filter_places.h) share the file.
    if (words.empty() || words.front().front() == '#' || filter_places::owns(words.front()))
      continue;
    if (kept_shards::owns(words[0])) {
      if (!shards_.add_line(words)) {
        error = format(bad_shard_format, number, max_shards);
        return false;
      }
      continue;
    }
    if (words[0] == "u32") {
      std::string name;
      // Joined again with single spaces, so the spacing in the file does not change the name a
      // table is looked up by.
      for (std::size_t w = 2; w < words.size(); ++w) name.append(w > 2 ? " " : "").append(words[w]);
      if (words.size() < 3 || !tables_.add_line(words[1], name)) {
        error = format(bad_table_format, number, last_own_table);
        return false;
      }
      continue;
    }
    const bool is_class = words.size() == 3 && words[1] == "class";
    const bool is_client = words.size() == 4 && words[1] == "client";
    if (!is_class && !is_client) {
      error = format(bad_line_format, number);
      return false;
    }
    const unsigned int m = minor_of(words[0]);
    if (m < first_minor || m > last_minor) {
      error =
          format(bad_minor_format, number, std::string(words[0]).c_str(), first_minor, last_minor);
      return false;
    }
    if (seen[m]) {
      error = format(twice_format, number, m);
      return false;
    }
    // Minors are appended in line order below, and that order decides which of several equal names
    // gets which minor.
    seen[m] = true;
    if (is_class)
      classes_[std::string(words[2])].push_back(m);
    else
      clients_[client_key(words[3], words[2])].push_back(m);
  }
  return true;
}

bool id_assignment::lists_ask_ids() {
  for (const q_class *q = classes_list.get(); q; q = q->next.get())
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get())
      if (c->id >= 0) return true;
  return false;
}

bool id_assignment::number_lists(std::string &error) {
  std::uint64_t count = 0;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    ++count;
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) ++count;
  }
  // For the range 0x20 to 0xfffe this allows 65503 entries; with 65504 the message gets 31 + 65504
  // = 65535, the last minor they would need.
  if (count > last_minor - first_minor + 1) {
    error = minor_overflow_message(first_minor - 1 + count);
    return false;
  }
  minor_pool pool;
  // The ids the file asks for come first: a billing system's number is
  // the subscriber's whatever the file kept before.
  bool asked = false;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    q->minor = 0;
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      c->minor = 0;
      // A negative id means none was asked for; 0 is a request and fails the range check.
      if (c->id < 0) continue;
      asked = true;
      const auto m = static_cast<unsigned int>(c->id);
      if (m < first_minor || m > last_minor) {
        error = format(asked_outside_format, c->name.c_str(), q->name.c_str(), c->id, first_minor,
                       last_minor);
        unnumber_lists();
        return false;
      }
      if (!pool.take(m)) {
        error = format(asked_twice_format, c->name.c_str(), q->name.c_str(), c->id);
        unnumber_lists();
        return false;
      }
      c->minor = m;
    }
  }
  // Then every entry the assignment names, in list order.
  std::unordered_map<std::string, unsigned int> class_seen, client_seen;
  // Counts the name even when nothing is kept for it, and returns 0 when the entry still needs a
  // minor. If x is kept as 0x21 and 0x22, the third x gets 0, and so does the first if an asked id
  // has taken 0x21.
  const auto kept = [&pool](const by_name &from, const std::string &key,
                            std::unordered_map<std::string, unsigned int> &seen) {
    const unsigned int nth = seen[key]++;
    const auto found = from.find(key);
    if (found == from.end() || nth >= found->second.size()) return 0u;
    const unsigned int m = found->second[nth];
    return pool.take(m) ? m : 0u;
  };
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    q->minor = kept(classes_, q->name, class_seen);
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      const std::string key = client_key(q->name, c->name);
      // One that asks for its id still counts in its name's order, and
      // leaves the id it kept free.
      if (c->minor)
        ++client_seen[key];
      else
        c->minor = kept(clients_, key, client_seen);
    }
  }
  // Then the rest, each taking the lowest minor left: in a file that asks
  // for ids the classes first, so that a fresh tree has them on the first
  // ids, below the subscribers' numbers (CHECK holds the file to that).
  if (asked)
    for (q_class *q = classes_list.get(); q; q = q->next.get())
      if (!q->minor) q->minor = pool.take_lowest();
  // Built anew, so names no longer in the lists drop out and their minors are free next time.
  by_name classes, clients;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    // With no asked ids and nothing kept, this single pass gives the list order: class, its
    // clients, next class.
    if (!q->minor) q->minor = pool.take_lowest();
    classes[q->name].push_back(q->minor);
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      if (!c->minor) c->minor = pool.take_lowest();
      clients[client_key(q->name, c->name)].push_back(c->minor);
    }
  }
  classes_ = std::move(classes);
  clients_ = std::move(clients);
  return true;
}

std::string id_assignment::text_of_lists() {
  struct writer {
    std::string text;
    // The walk passes a client without its class, so open_class must have run first to supply the
    // name that ends the client's line.
    const q_class *current = nullptr;
    void open_class(const q_class &q, unsigned int minor) {
      current = &q;
      text += format(class_format, minor, q.name.c_str());
    }
    void client(const q_client &c, unsigned int, unsigned int minor) {
      text += format(client_format, minor, c.name.c_str(), current->name.c_str());
    }
    void close_class(const q_class &) {}
  } w;
  walk_numbered(w);
  return w.text;
}
