/*
 * Gives the filter lines and police rules of the lists their u32 priority and node, holding on to
 * places read from an assignment's text. parse fills filters_ and police_ with places keyed by
 * class, client and match; place_lists then walks the numbered lists, finds the place each line
 * kept, has place_run settle the rest and rebuilds both members and text_ from the result. Lines
 * are handled apart by list and by family, so one place can occur both among the filters and among
 * the police rules. For places to be kept, parse has to run before place_lists.
 */
#include "filter_places.h"

#include <algorithm>
#include <optional>
#include <set>

#include "class_ids.h"
#include "format.h"
#include "lists.h"
#include "plan.h"
#include "text_words.h"

namespace {

constexpr const char *line_format = "%s %u 0x%x %s %s %s\n";
constexpr const char *bad_line_format =
    "line %d: not \"filter PRIO 0xNODE CLIENT CLASS MATCH\" or \"police PRIO 0xNODE CLIENT "
    "CLASS ADDRESS\"";
constexpr const char *twice_format = "line %d: %s place %u 0x%x is given twice";
constexpr const char *full_format = "the %s %s need more u32 priorities than there are";

// A number in decimal, or in hex after "0x"; 0 for anything else or past
// 16 bits.
unsigned int number_of(std::string_view word) {
  unsigned int base = 10;
  if (word.substr(0, 2) == "0x") {
    base = 16;
    word.remove_prefix(2);
  }
  // At most five characters get through, so the value stays below 2^20 and cannot wrap before the
  // 16-bit check; a bare "0x" is empty by now and gives 0.
  if (word.empty() || word.size() > 5) return 0;
  unsigned int value = 0;
  for (const char ch : word) {
    // Only lower-case hex digits count, which is how %x writes them in line_format.
    const int digit = ch >= '0' && ch <= '9'                 ? ch - '0'
                      : base == 16 && ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                                             : -1;
    if (digit < 0) return 0;
    value = value * base + static_cast<unsigned int>(digit);
  }
  return value > 0xffff ? 0 : value;
}

std::string key_of(std::string_view class_name, std::string_view client_name,
                   std::string_view match) {
  // Class before client, the reverse of the order in the file, so parse_line passes words[4] ahead
  // of words[3].
  std::string key;
  key.reserve(class_name.size() + client_name.size() + match.size() + 2);
  key.append(class_name).append(1, ' ').append(client_name).append(1, ' ').append(match);
  return key;
}

// A filter's match as the file names it: "dst 10.0.0.1/32 dport 80".
std::string match_of(const filter_step &f) {
  // Indexed by the clause's kind, so the words have to stand in the order of match_kind's
  // enumerators.
  static constexpr const char *words[] = {"dst", "src", "dport", "sport", "mark"};
  std::string text;
  for (std::size_t i = 0; i < f.clause_count; ++i) {
    const match_clause &c = f.clauses[i];
    if (!text.empty()) text += ' ';
    text += words[static_cast<int>(c.kind)];
    text += ' ';
    if (c.kind == match_kind::ip_dst || c.kind == match_kind::ip_src)
      text.append(c.address);
    else
      text += std::to_string(c.value);
  }
  return text;
}

// One line of the lists being placed.
struct line_ref {
  q_client *client;
  const q_class *owner;
  std::size_t index;  // in the client's places of its list
  std::string match;
};

// The lines of one u32 list of one family, in list order.
struct family_lines {
  std::vector<line_ref> lines;
  std::vector<std::optional<filter_place>> kept;
};

bool ipv6_prio(unsigned int prio) { return prio >= ipv6_first_prio; }

}  // namespace

bool filter_places::parse_line(const std::vector<std::string_view> &words, list &into) {
  if (words.size() < 6) return false;
  const unsigned int prio = number_of(words[1]);
  const unsigned int node = words[2].substr(0, 2) == "0x" ? number_of(words[2]) : 0;
  // number_of gives 0 for anything unreadable, so 0 doubles as the refusal here: priority 0 and a
  // node without 0x both fail.
  if (!prio || !node || node > nodes_per_list) return false;
  std::string match(words[5]);
  // Rejoined with single blanks, so that the match equals match_of's text for the same filter.
  for (std::size_t i = 6; i < words.size(); ++i) match.append(1, ' ').append(words[i]);
  into.lines[key_of(words[4], words[3], match)].push_back({prio, node});
  return true;
}

bool filter_places::parse(std::string_view text, std::string &error) {
  filters_ = {};
  police_ = {};
  std::set<unsigned int> seen[2], held[2];
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::vector<std::string_view> words = words_of(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (words.empty() || !owns(words[0])) continue;
    const bool police = words[0] == "police";
    if (!parse_line(words, police ? police_ : filters_)) {
      error = format(bad_line_format, number);
      return false;
    }
    const unsigned int prio = number_of(words[1]), node = number_of(words[2]);
    // Both numbers fit 16 bits, so packed they tell places apart: priority 1, node 0x2 is 0x10002.
    if (!seen[police].insert(prio << 16 | node).second) {
      error = format(twice_format, number, police ? "police" : "filter", prio, node);
      return false;
    }
    held[police].insert(prio);
  }
  for (const bool police : {false, true}) {
    list &l = police ? police_ : filters_;
    // The set hands the priorities out ascending and without repeats, the order held4 and held6
    // are kept in.
    for (const unsigned int prio : held[police])
      (ipv6_prio(prio) ? l.held6 : l.held4).push_back(prio);
  }
  return true;
}

bool filter_places::place_lists(bool as_kernel, std::size_t &moved, std::string &error) {
  // The lines of each list and family, [police][ipv6], with the place each
  // kept.
  family_lines families[2][2];
  std::unordered_map<std::string, unsigned int> nth[2];
  // Visitor for walk_numbered that sorts the lists' lines into families: client() gets a client's
  // lines by running plan_client_filters into a local sink, and add() records each with the place
  // it kept, if it has one.
  struct collector {
    family_lines (&families)[2][2];
    std::unordered_map<std::string, unsigned int> (&nth)[2];
    const list *lists[2];
    bool as_kernel;
    const q_class *owner = nullptr;
    client_entries entries;

    void add(bool police, bool ipv6, q_client &c, std::size_t index, std::string match) {
      family_lines &f = families[police][ipv6];
      std::optional<filter_place> kept;
      if (as_kernel) {
        const std::size_t n = f.lines.size();
        kept = filter_place{
            static_cast<unsigned int>((ipv6 ? ipv6_first_prio : 1) + n / filters_per_prio),
            static_cast<unsigned int>(first_node_id + n % filters_per_prio)};
      } else {
        std::string key = key_of(owner->name, c.name, match);
        // Counted even when no place is found, so two equal lines of one client ask for the first
        // and the second place in turn.
        const unsigned int n = nth[police][key]++;
        const auto found = lists[police]->lines.find(key);
        if (found != lists[police]->lines.end() && n < found->second.size() &&
            ipv6_prio(found->second[n].prio) == ipv6)
          kept = found->second[n];
      }
      f.lines.push_back({&c, owner, index, std::move(match)});
      f.kept.push_back(kept);
    }
    void open_class(q_class &q, unsigned int) { owner = &q; }
    void client(q_client &c, unsigned int, unsigned int) {
      struct sink final : client_filter_sink {
        collector &to;
        q_client &c;
        sink(collector &to, q_client &c) : to(to), c(c) {}
        void filter(filter_step &s) override {
          // size() is read before the slot is added, so it is the index of that slot, which is
          // filled in once place_run has answered.
          to.add(false, s.place.protocol == ip_protocol::ipv6, c, c.filter_places.size(),
                 match_of(s));
          c.filter_places.emplace_back();
        }
        void police(police_step &s) override {
          to.add(true, s.place.protocol == ip_protocol::ipv6, c, c.police_places.size(),
                 std::string(s.address));
          c.police_places.emplace_back();
        }
      } s(*this, c);
      c.filter_places.clear();
      c.police_places.clear();
      plan_client_filters(c, 0, entries, s);
    }
    void close_class(q_class &) {}
  } collect{families, nth, {&filters_, &police_}, as_kernel, nullptr, {}};
  walk_numbered(collect);

  moved = 0;
  // Built aside, because the kept places and held priorities are still read from filters_ and
  // police_, which also stay as they were when a list does not fit.
  list placed[2];
  for (const bool police : {false, true}) {
    for (const bool ipv6 : {false, true}) {
      family_lines &f = families[police][ipv6];
      place_range range;
      if (ipv6) {
        range.first_prio = ipv6_first_prio;
        range.last_prio = 0xffff;
      }
      if (as_kernel) {
        // Kernel priorities never fall along a list, so comparing with the last one is enough to
        // drop repeats.
        for (const auto &k : f.kept)
          if (range.held.empty() || range.held.back() != k->prio) range.held.push_back(k->prio);
      } else {
        const list &from = police ? police_ : filters_;
        range.held = ipv6 ? from.held6 : from.held4;
      }
      const placed_run run = place_run(f.kept, range);
      if (!run.fits) {
        error = format(full_format, ipv6 ? "IPv6" : "IPv4", police ? "police rules" : "filters");
        return false;
      }
      moved += run.moved;
      std::set<unsigned int> held;
      for (std::size_t i = 0; i < f.lines.size(); ++i) {
        const line_ref &l = f.lines[i];
        const filter_place p = run.places[i];
        (police ? l.client->police_places : l.client->filter_places)[l.index] =
            p.prio << 16 | p.node;
        // Pushed in list order, so equal lines find their places again in the same order at the
        // next call.
        placed[police].lines[key_of(l.owner->name, l.client->name, l.match)].push_back(p);
        held.insert(p.prio);
      }
      (ipv6 ? placed[police].held6 : placed[police].held4).assign(held.begin(), held.end());
    }
  }
  filters_ = std::move(placed[0]);
  police_ = std::move(placed[1]);

  // Each list and family in list order, which keeps the order of the lines
  // of one client, class and match.
  text_.clear();
  for (const bool police : {false, true})
    for (const bool ipv6 : {false, true}) {
      const family_lines &f = families[police][ipv6];
      for (const line_ref &l : f.lines) {
        // Read back from the clients' packed places, priority in the upper 16 bits, so the
        // clearing for as_kernel has to wait until the text is written.
        const std::uint32_t at =
            (police ? l.client->police_places : l.client->filter_places)[l.index];
        text_ += format(line_format, police ? "police" : "filter", at >> 16, at & 0xffff,
                        l.client->name.c_str(), l.owner->name.c_str(), l.match.c_str());
      }
    }
  if (as_kernel) {
    for (const bool police : {false, true})
      for (const bool ipv6 : {false, true})
        for (const line_ref &l : families[police][ipv6].lines) {
          l.client->filter_places.clear();
          l.client->police_places.clear();
        }
  }
  return true;
}
