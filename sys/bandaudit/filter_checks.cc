// The filters bandgen writes, counted per list, and first match played out
// over them: entries that earlier clients leave nothing to, and clients no
// packet reaches. The lines are the plan's, one client at a time.
#include <algorithm>
#include <vector>

#include "check_support.h"
#include "config_checks.h"
#include "filter_lines.h"
#include "ip6_entry.h"
#include "shadow.h"

namespace {

// Where a line came from, to name it when it takes another's packets.
struct origin {
  // Has to stay valid for the whole walk: a finding about a later client reads this client's name
  // and entries through it.
  const q_client *c;
  int line;  // its entry's line (the destination's when it has both)
  // Indexes into c->dst and c->src. no_entry marks a kind the line doesn't use, and a line with
  // neither matches on the mark.
  std::int32_t dst_entry, src_entry;
};

// Words for the note that names the covering line, such as "dst entry A with src entry B", or the
// client's mark when the line has no entry. Trailing blanks and commas are cut so that the entry
// reads cleanly inside a sentence.
std::string entry_text(const origin &o) {
  const q_client &c = *o.c;
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == ',')) {
      s.pop_back();
    }
    return s;
  };
  std::string out;
  if (o.dst_entry != no_entry) {
    out = "dst entry " + trim(c.dst[o.dst_entry]);
  }
  if (o.src_entry != no_entry) {
    out += (out.empty() ? "src entry " : " with src entry ") + trim(c.src[o.src_entry]);
  }
  return out.empty() ? format("mark %d", c.mark) : out;
}

// The destination goes first, so a line with both entries is reported at its dst entry. The mark's
// line is the fallback.
int line_of(const client_view &c, const filter_line &f) {
  if (f.dst_entry != no_entry) {
    return c.entry_line(true, static_cast<std::size_t>(f.dst_entry));
  }
  if (f.src_entry != no_entry) {
    return c.entry_line(false, static_cast<std::size_t>(f.src_entry));
  }
  return c.line_of(&client_lines::mark);
}

// Plays the clients' filters in the order tc would try them. Clients must therefore come in
// configuration order, one call each: a line can be covered only by lines added before it.
class first_match {
 public:
  explicit first_match(diagnostics &out) : out_(out) {}

  void client(const client_view &c, const std::vector<filter_line> &lines) {
    const auto me = static_cast<std::uint32_t>(clients_++);
    std::vector<std::uint32_t> covered(lines.size(), shadow_finder::none);
    std::size_t accepted = 0, dead = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::uint32_t by = finder_.add(lines[i], me);
      // Pushed for every line, refused ones included: finder_.add answers with a line's number
      // over all clients, and that number indexes origins_. Skipping one would make later findings
      // name the wrong client.
      origins_.push_back({&c.c, line_of(c, lines[i]), lines[i].dst_entry, lines[i].src_entry});
      covered[i] = by;
      accepted += lines[i].accepted;
      // Only lines tc takes count as dead. With three lines, one refused and the other two
      // covered, accepted and dead are both 2 and the client is unreachable.
      dead += lines[i].accepted && by != shadow_finder::none;
    }
    // Runs before the early returns, so entries without a partner are reported even for a client
    // that turns out unreachable. With no lines at all, the warning below already tells the whole
    // story.
    if (!lines.empty()) {
      unpaired(c, lines);
    }
    if (accepted == 0) {
      const char *why = lines.empty()
                            ? (c.c.dst.empty() || c.c.src.empty()
                                   ? "it has no filter (bandgen writes filters for dst and src "
                                     "entries and for a mark above 0)"
                                   : "it has no filter: bandgen pairs each dst entry with the src "
                                     "entries of its own IP version, and it has none")
                            : "tc refuses every one of its filters";
      out_.add(c.line(), severity::warning,
               format("client %s: no packet reaches its class: %s", c.c.name.c_str(), why));
      return;
    }
    if (dead == accepted) {
      // The earliest covering line stands for all of them. This relies on shadow_finder::none
      // comparing above every line number. At least one line is covered here, since accepted isn't
      // 0.
      const std::uint32_t first = *std::min_element(covered.begin(), covered.end());
      const origin &o = origins_[first];
      const std::size_t at = out_.add(
          c.line(), severity::warning,
          format("client %s: no packet reaches its class: every packet its filters could take "
                 "is taken earlier by client %s (line %d)",
                 c.c.name.c_str(), o.c->name.c_str(), o.line));
      out_.note(at, o.line,
                format("client %s's %s takes them", o.c->name.c_str(), entry_text(o).c_str()));
      return;
    }
    // Reached only when some accepted line still gets packets, so these warnings never repeat the
    // one for a whole client.
    entries(c, lines, covered, true);
    entries(c, lines, covered, false);
  }

 private:
  // An entry whose every line tc takes is covered never matches. One pass
  // over the lines: a client with a thousand entries of each kind has a
  // million of them.
  void entries(const client_view &c, const std::vector<filter_line> &lines,
               const std::vector<std::uint32_t> &covered, bool dst) {
    struct tally {
      // `all` starts true, so `any` is needed to tell an entry whose lines are all covered from
      // one with no accepted line.
      bool any = false, all = true;
      std::uint32_t first = shadow_finder::none;  // the earliest line covering one of its
    };
    std::vector<tally> of(dst ? c.c.dst.size() : c.c.src.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::int32_t n = dst ? lines[i].dst_entry : lines[i].src_entry;
      if (!lines[i].accepted || n == no_entry) {
        continue;
      }
      tally &t = of[static_cast<std::size_t>(n)];
      t.any = true;
      t.all = t.all && covered[i] != shadow_finder::none;
      // For an entry in two lines, covers 7 and 4 leave 4 here and the entry is reported. Covers 7
      // and none leave `all` false, and it isn't.
      t.first = std::min(t.first, covered[i]);
    }
    for (std::size_t e = 0; e < of.size(); ++e) {
      if (!of[e].any || !of[e].all) {
        continue;
      }
      // A valid index: `any` and `all` together mean at least one real cover went into the
      // minimum.
      const origin &o = origins_[of[e].first];
      std::string shown = dst ? c.c.dst[e] : c.c.src[e];
      while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t')) {
        shown.pop_back();
      }
      const std::size_t at = out_.add(
          c.entry_line(dst, e), severity::warning,
          format("client %s: %s entry %s never matches: every packet it could take is taken "
                 "earlier by client %s (line %d)",
                 c.c.name.c_str(), dst ? "dst" : "src", shown.c_str(), o.c->name.c_str(), o.line));
      out_.note(at, o.line,
                format("client %s's %s takes them", o.c->name.c_str(), entry_text(o).c_str()));
    }
  }

  // A client with both kinds of entries: an entry with no partner of its
  // IP version is in no line (a packet is IPv4 or IPv6, never both).
  void unpaired(const client_view &c, const std::vector<filter_line> &lines) {
    if (c.c.dst.empty() || c.c.src.empty()) {
      return;
    }
    std::vector<bool>(&in_line)[2] = in_line_;
    // assign resets every flag, so nothing carries over from the previous client. Index 0 is src
    // and 1 is dst, as in the loop below.
    in_line[0].assign(c.c.src.size(), false);
    in_line[1].assign(c.c.dst.size(), false);
    for (const filter_line &f : lines) {
      // Refused lines count too: the question is whether the entry found a partner, not whether tc
      // takes the filter.
      if (f.src_entry != no_entry && f.dst_entry != no_entry) {
        in_line[0][static_cast<std::size_t>(f.src_entry)] = true;
        in_line[1][static_cast<std::size_t>(f.dst_entry)] = true;
      }
    }
    // With an IPv4 and an IPv6 dst entry but only an IPv4 src entry, the IPv6 one is in no pair
    // and gets the warning.
    for (int dst = 0; dst < 2; ++dst) {
      const std::vector<std::string> &table = dst ? c.c.dst : c.c.src;
      for (std::size_t e = 0; e < table.size(); ++e) {
        if (in_line[dst][e]) {
          continue;
        }
        std::string shown = table[e];
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t')) {
          shown.pop_back();
        }
        out_.add(c.entry_line(dst, e), severity::warning,
                 format("client %s: %s entry %s never matches: the client has %s entries, and "
                        "none of them is %s, so bandgen writes no filter for it",
                        c.c.name.c_str(), dst ? "dst" : "src", shown.c_str(), dst ? "src" : "dst",
                        ip6_entry(table[e]) ? "IPv6" : "IPv4"));
      }
    }
  }

  diagnostics &out_;
  shadow_finder finder_;
  std::vector<origin> origins_;
  std::size_t clients_ = 0;
  std::vector<bool> in_line_[2];  // unpaired's: [dst][entry], kept for its capacity
};

// Where bandgen starts a list's second u32 priority: told once the list's
// size is known.
struct list_count {
  static constexpr auto per_prio = static_cast<long long>(filters_per_prio);

  const char *name;
  long long filters = 0;
  // -1 means the list still fits in one priority, and tell then stays silent.
  int second_priority_at = -1;  // line of the client that starts it

  void add(long long more, int line) {
    // True for one client at most, as the count only grows. If per_prio were 100, going from 98 to
    // 103 would set the line, while reaching exactly 100 would not.
    if (filters <= per_prio && filters + more > per_prio) {
      second_priority_at = line;
    }
    filters += more;
  }
  void tell(diagnostics &out) const {
    if (second_priority_at < 0) {
      return;
    }
    out.add(second_priority_at, severity::note,
            format("filter %lld of the %s comes from this client: bandgen puts %lld filters in "
                   "each u32 priority, so the list's %lld filters take %lld priorities, and a "
                   "packet may walk them all; bandgen --hashed keeps the walk short",
                   per_prio + 1, name, per_prio, filters, priorities_for(filters)));
  }
};

}  // namespace

// Each client is planned once, and that plan feeds both the four list counts and the first-match
// play.
filter_totals check_filters(const source_lines &lines, diagnostics &out) {
  filter_totals t;
  first_match played(out);
  client_filter_lines written;
  list_count root{"HTB root's filter list"}, ingress{"ingress police list"};
  list_count root6{"HTB root's IPv6 filter list"}, ingress6{"ingress IPv6 police list"};
  walk(
      lines, [&](const class_view &) { ++t.classes; },
      [&](const client_view &c) {
        ++t.clients;
        written.plan(c.c, c.minor);
        const auto v6 = static_cast<long long>(written.ipv6_lines());
        // lines() holds both IP versions, so the IPv6 share is taken out: 5 lines with 2 of them
        // IPv6 add 3 to root and 2 to root6.
        root.add(static_cast<long long>(written.lines().size()) - v6, c.line());
        root6.add(v6, c.line());
        const auto police6 = static_cast<long long>(written.ipv6_police());
        ingress.add(static_cast<long long>(written.police()) - police6, c.line());
        ingress6.add(police6, c.line());
        // An unclosed client still counts towards the lists, but it is neither judged nor able to
        // cover a later client's filters.
        if (c.closed()) {
          played.client(c, written.lines());
        }
      });
  root.tell(out);
  ingress.tell(out);
  root6.tell(out);
  ingress6.tell(out);
  // The totals include IPv6, so filters6 and police6 are shares of them and must not be added
  // again.
  t.filters = root.filters + root6.filters;
  t.police = ingress.filters + ingress6.filters;
  t.filters6 = root6.filters;
  t.police6 = ingress6.filters;
  return t;
}
