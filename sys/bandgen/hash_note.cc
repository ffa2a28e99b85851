/*
 * Builds the warning about filter and police lines that a packet may have to walk past one by one,
 * or an empty string when there is little to report. Totals come straight from the layouts, which
 * know a line only by its number in its list. To describe some of those lines, the plan is written
 * a second time into a sink that counts lines per list and turns the wanted numbers back into
 * client names and matches. This works only while the replay yields each list's lines in the order
 * in which the layouts numbered them.
 */
#include "hash_note.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "format.h"
#include "hash_prefix.h"
#include "hash_prefix6.h"
#include "plan.h"

namespace {

constexpr const char *count_format =
    "bandgen: %llu of %llu filter lines and %llu of %llu police lines are not hashed; a packet "
    "may visit up to %llu u32 nodes on the way out and %llu on the way in\n";
constexpr const char *line_format = "bandgen: not hashed: %s: %s\n";
constexpr const char *rest_format = "bandgen: not hashed: %llu more lines: %s\n";
// The names and addresses are string views with no terminating null to rely on, so %.*s takes an
// int length before the pointer.
constexpr const char *client_format = "client %.*s";
constexpr const char *police_format = "police rule src %.*s";
constexpr const char *short_format = "a prefix shorter than /%u";
constexpr const char *short_run_format = "in a run of fewer than %u lines";
constexpr const char *no_address = "no address to key on";
constexpr const char *not_plain = "an address not in plain dotted form";
constexpr const char *no_table = "in a network without a table of its own";
constexpr const char *rest_unkeyed = "%llu without a prefix a run takes";
constexpr const char *rest_short_run = "%llu in runs of fewer than %u lines";
constexpr const char *rest_no_table = "%llu in networks without a table of their own";

using ull = unsigned long long;
constexpr std::size_t lists = 4;

// The value indexes every per-list array here, so hashed_list must run from 0 to 3 in the order of
// the layouts array in hashed_note.
std::size_t slot(hashed_list l) { return static_cast<std::size_t>(l); }

// The shortest prefix each list keys, on the destination and the source.
struct keyed_from {
  unsigned dst = 0, src = 0;
};

// Why a line that no run took is not hashed, from what it matches.
std::string unkeyed_reason(std::span<const match_clause> clauses, bool ipv6, keyed_from from) {
  // An unreadable address wins over a short prefix, wherever it stands: a readable dst /8 beside
  // an unreadable src gives not_plain. Only then does the first address clause choose the bound to
  // report.
  for (const match_clause &c : clauses) {
    if (c.kind != match_kind::ip_dst && c.kind != match_kind::ip_src) continue;
    const bool readable =
        ipv6 ? parse_hash_prefix6(c.address).has_value() : parse_hash_prefix(c.address).has_value();
    if (!readable) return not_plain;
  }
  for (const match_clause &c : clauses) {
    if (c.kind == match_kind::ip_dst) return format(short_format, from.dst);
    if (c.kind == match_kind::ip_src) return format(short_format, from.src);
  }
  return no_address;
}

// What the line matches, in tc's words.
std::string match_text(std::span<const match_clause> clauses) {
  std::string out;
  for (const match_clause &c : clauses) {
    out += out.empty() ? "" : " ";
    switch (c.kind) {
      case match_kind::ip_dst:
        out += "dst " + std::string(c.address);
        break;
      case match_kind::ip_src:
        out += "src " + std::string(c.address);
        break;
      case match_kind::ip_dport:
        out += "dport " + std::to_string(c.value);
        break;
      case match_kind::ip_sport:
        out += "sport " + std::to_string(c.value);
        break;
      case match_kind::mark:
        out += "mark " + std::to_string(c.value);
        break;
      // The control filters' words never reach the hashed lists.
      case match_kind::word:
        out += "u32 " + std::to_string(c.word);
        break;
    }
  }
  return out;
}

// The plan walked again: the wanted lines of each list, by client and
// match, with their reasons.
class line_namer final : public plan_sink {
 public:
  line_namer(std::array<std::vector<hash_unhashed>, lists> wanted,
             std::array<keyed_from, lists> from)
      : wanted_(std::move(wanted)), from_(from) {}

  std::string text() const {
    std::string out;
    for (const std::string &t : texts_) out += t;
    return out;
  }

  void step(const progress_step &s) override {
    if (s.point == progress::client_opened) client_ = s.name;
  }
  void step(const qdisc_step &) override {}
  void step(const class_step &s) override {
    // The early return keeps other classes from overwriting a client's slot. The client_opened
    // step must come before its class step, or the minor gets the previous client's name.
    if (s.kind != class_kind::client || s.tree != target_tree::device) return;
    // Minor 5 on an empty vector makes six slots; 0 to 4 stay empty views until their own class
    // steps arrive.
    if (names_.size() <= s.minor) names_.resize(s.minor + 1u);
    names_[s.minor] = client_;
  }
  void step(const u32_table_step &) override {}
  void step(const u32_link_step &) override {}
  void step(const filter_step &f) override {
    const std::span<const match_clause> clauses(f.clauses.data(), f.clause_count);
    const std::string_view name = f.flowid_minor < names_.size() ? names_[f.flowid_minor] : "";
    name_if_wanted(list_of(f), clauses, [&] {
      std::string what = format(client_format, static_cast<int>(name.size()), name.data());
      const std::string matches = match_text(clauses);
      return matches.empty() ? what : what + ", " + matches;
    });
  }
  void step(const police_step &p) override {
    // A police step carries a bare address, so it is wrapped as a source clause for
    // unkeyed_reason. The clause is a local, which is enough because the callback and the reason
    // are both finished before the call returns.
    const match_clause source{match_kind::ip_src, p.address, 0};
    name_if_wanted(list_of(p), {&source, 1}, [&] {
      return format(police_format, static_cast<int>(p.address.size()), p.address.data());
    });
  }

 private:
  template <typename What>
  void name_if_wanted(hashed_list list, std::span<const match_clause> clauses, What what) {
    const std::size_t k = slot(list);
    const std::uint32_t line = seen_[k]++;
    if (next_[k] >= wanted_[k].size() || wanted_[k][next_[k]].line != line) return;
    const hash_why why = wanted_[k][next_[k]++].why;
    const bool ipv6 = list == hashed_list::filters6 || list == hashed_list::police6;
    const std::string reason = why == hash_why::unkeyed ? unkeyed_reason(clauses, ipv6, from_[k])
                               : why == hash_why::short_run
                                   ? format(short_run_format, hash_limits{}.min_run)
                                   : std::string(no_table);
    texts_[k] += format(line_format, what().c_str(), reason.c_str());
  }

  std::array<std::vector<hash_unhashed>, lists> wanted_;
  std::array<keyed_from, lists> from_;
  std::array<std::uint32_t, lists> seen_{};
  std::array<std::size_t, lists> next_{};
  // Kept per list, so the text comes out grouped by list however the steps interleave.
  std::array<std::string, lists> texts_;
  std::vector<std::string_view> names_;  // by class minor
  std::string_view client_;
};

// The lines not hashed beyond those named, by reason.
std::string rest_text(const std::array<std::uint64_t, 3> &by_why) {
  std::string out;
  const auto add = [&out](std::string part) { out += (out.empty() ? "" : ", ") + part; };
  // The indexes are hash_why's values in declaration order; reordering that enum would swap the
  // reasons. Counts of 3, 0 and 2 give two parts joined by a comma, with the zero left out.
  if (by_why[0]) add(format(rest_unkeyed, ull{by_why[0]}));
  if (by_why[1]) add(format(rest_short_run, ull{by_why[1]}, hash_limits{}.min_run));
  if (by_why[2]) add(format(rest_no_table, ull{by_why[2]}));
  return out;
}

}  // namespace

std::string hashed_note(const hashed_layouts &s, bool upload_ifb) {
  // An IPv4 packet walks the IPv4 priorities only, an IPv6 one the IPv6
  // ones: the bound is the larger of the two.
  const hash_layout &out4 = s.egress, &in4 = s.ingress;
  const hash_layout &out6 = s.egress6.layout, &in6 = s.ingress6.layout;
  std::uint64_t out_linear = out4.linear + out6.linear;
  const std::uint64_t in_linear = in4.linear + in6.linear;
  std::uint64_t out_worst = std::max(out4.worst, out6.worst);
  // Each shard's HTB has lists of its own; a packet walks one shard's.
  for (std::size_t i = 0; i < s.shard_egress.size(); ++i) {
    // The shared index requires shard_egress6 to have at least as many entries as shard_egress.
    out_linear += s.shard_egress[i].linear + s.shard_egress6[i].layout.linear;
    out_worst = std::max({out_worst, s.shard_egress[i].worst, s.shard_egress6[i].layout.worst});
  }
  const std::uint64_t in_worst = std::max(in4.worst, in6.worst);
  // A direction is quiet when it has no linear line or its worst walk is within quiet_worst. Both
  // must be quiet to return nothing; one that is not brings the figures of both.
  if ((out_linear == 0 || out_worst <= quiet_worst) && (in_linear == 0 || in_worst <= quiet_worst))
    return {};
  std::string note = format(count_format, ull{out_linear}, ull{s.filters}, ull{in_linear},
                            ull{s.police}, ull{out_worst}, ull{in_worst});

  // The first lines of the lists, one of each in turn, so that the note
  // names some of every list that has any.
  const std::array<const hash_layout *, lists> layouts = {&out4, &out6, &in4, &in6};
  std::array<std::vector<hash_unhashed>, lists> wanted;
  std::size_t named = 0;
  // With room for three names and lists of 3, 0, 1 and 0 lines, depth 0 takes one from the first
  // and third lists, and depth 1 a second from the first.
  for (std::size_t depth = 0; named < named_unhashed; ++depth) {
    bool more = false;
    for (std::size_t k = 0; k < lists && named < named_unhashed; ++k) {
      if (depth >= layouts[k]->unhashed.size()) continue;
      wanted[k].push_back(layouts[k]->unhashed[depth]);
      ++named;
      more = true;
    }
    // A round that adds nothing means every list is used up; without this the loop would never end
    // when there are fewer lines than named_unhashed.
    if (!more) break;
  }
  std::array<std::uint64_t, 3> rest{};
  // The named lines are the front of each list, so the rest start at wanted's size. This has to be
  // read before wanted is moved into the namer.
  for (std::size_t k = 0; k < lists; ++k)
    for (std::size_t i = wanted[k].size(); i < layouts[k]->unhashed.size(); ++i)
      ++rest[static_cast<std::size_t>(layouts[k]->unhashed[i].why)];
  const unsigned v4 = hash_limits{}.min_len;
  line_namer namer(
      std::move(wanted),
      {keyed_from{v4, v4}, keyed_from{s.egress6.keyed_from_dst, s.egress6.keyed_from_src},
       keyed_from{v4, v4}, keyed_from{s.ingress6.keyed_from_dst, s.ingress6.keyed_from_src}});
  // The tree goes first because a filter finds its client's name by class minor, and a minor not
  // yet seen gives an empty name.
  write_plan(namer, {0, 0, plan_order::tree_then_filters, upload_ifb});
  note += namer.text();
  const std::uint64_t more = rest[0] + rest[1] + rest[2];
  if (more) note += format(rest_format, ull{more}, rest_text(rest).c_str());
  return note;
}
