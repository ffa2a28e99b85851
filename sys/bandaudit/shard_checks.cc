// CHECK --shards K: where bandgen --shards K puts each class, and what
// keeps the shards from sharing the load: a shard that carries more than
// its share, and classes that no steering by destination can separate.
#include <algorithm>
#include <string>
#include <vector>

#include "check_support.h"
#include "config_checks.h"
#include "shard_keep.h"
#include "shards.h"

namespace {

// A shard past this many times its even share of the clients holds back
// the whole device: its one core is the bound.
constexpr double share_tolerance = 1.5;

constexpr const char *placed_format = "class %s goes to shard %u (classes %x:*), %s";
constexpr const char *alone_text = "a group of its own";
constexpr const char *with_format = "with class %s: their destinations overlap";
constexpr const char *unsteerable_format =
    "class %s: %s, so its traffic may go to any destination; every class then shares one "
    "shard of %u";
constexpr const char *heavy_format =
    "shard %u carries %llu of the %llu clients, more than its share of %llu; the classes of one "
    "group share a shard";
constexpr const char *heavy_note_format = "the group of class %s: %llu clients";
constexpr const char *kept_note_format =
    "the shards are kept in %s as the file changes: bandgen --rebalance (bandshape-apply --full) "
    "balances them anew";

// Why a client may be reached at any destination, or empty.
std::string unsteerable_reason(const q_client &c) {
  // Read only in the wildcard and unreadable cases, as the index in c.dst of the entry to quote.
  std::size_t entry = 0;
  switch (unsteerable_client(c, entry)) {
    case unsteerable::no:
      return {};
    case unsteerable::mark_only:
      return format("client %s is selected by its mark alone", c.name.c_str());
    case unsteerable::sources_only:
      return format("client %s is selected by its sources alone", c.name.c_str());
    case unsteerable::wildcard:
      return format("client %s has \"%s\", which matches its ports at any address", c.name.c_str(),
                    c.dst[entry].c_str());
    case unsteerable::unreadable:
      return format(
          "client %s has \"%s\", which the steering cannot read (octets as plain "
          "decimals)",
          c.name.c_str(), c.dst[entry].c_str());
  }
  return {};
}

}  // namespace

// Plans the shards first, then walks the classes to note where each one goes and to count clients
// per group, and last compares each shard's load with an even share. count must be at least 1, as
// it divides the total.
void check_shards(const source_lines &lines, unsigned int count, const kept_shards *kept,
                  const char *id_file, diagnostics &out) {
  // A copy, because the planner gets a pointer to it while the caller's record is const. Whether
  // the record applies is settled before the planner runs: it must hold something and have been
  // made for the same number of shards.
  kept_shards placed = kept ? *kept : kept_shards{};
  const bool keeps = !placed.empty() && placed.count() == count;
  const shard_plan plan = plan_shards(count, &placed);
  std::vector<const class_view *> unused;
  std::vector<std::string> names;
  std::vector<int> class_line;
  // Indexed by class: a group bears the index of one of its classes, so only the slots of those
  // classes fill up.
  std::vector<std::uint64_t> group_clients(plan.class_shard.size(), 0);
  bool reported_any = false;
  walk(
      lines,
      [&](const class_view &q) {
        // Filled as the walk goes, so names[group] below relies on a group bearing the index of
        // its earliest class, whose name is already here.
        names.push_back(q.q.name);
        class_line.push_back(q.line());
        const unsigned int group = plan.class_group[q.index];
        const unsigned int shard = plan.class_shard[q.index];
        const std::string with =
            group == q.index ? std::string(alone_text) : format(with_format, names[group].c_str());
        out.add(q.line(), severity::note,
                format(placed_format, q.q.name.c_str(), shard, shard_major(shard), with.c_str()));
        // One warning is enough for the whole configuration, since a single such client already
        // draws every class into one shard. The first client with a reason is the one named.
        if (plan.class_unsteerable[q.index] && !reported_any) {
          for (const q_client *c = q.q.clients_list.get(); c; c = c->next.get()) {
            const std::string why = unsteerable_reason(*c);
            if (why.empty()) continue;
            out.add(q.line(), severity::warning,
                    format(unsteerable_format, q.q.name.c_str(), why.c_str(), count));
            reported_any = true;
            break;
          }
        }
      },
      [&](const client_view &c) { ++group_clients[plan.class_group[c.of.index]]; });
  std::uint64_t total = 0;
  for (std::uint64_t n : plan.shard_clients) total += n;
  // The even share, rounded up: 10 clients on 4 shards give 3. With the tolerance of 1.5 the bound
  // is 4.5, so a shard with 4 clients passes and one with 5 is reported.
  const std::uint64_t share = (total + count - 1) / count;
  // A single shard carries everything by definition, so there is nothing to compare.
  for (unsigned int s = 0; s < count && count > 1; ++s) {
    const std::uint64_t n = plan.shard_clients[s];
    if (static_cast<double>(n) <= share_tolerance * static_cast<double>(share)) continue;
    using ull = unsigned long long;
    const std::size_t id =
        out.add(0, severity::warning, format(heavy_format, s, ull{n}, ull{total}, ull{share}));
    // A class whose group number is its own index stands for the group, so a group of three
    // classes gets one note with the clients of all three. Groups without clients add no load and
    // are left out.
    for (std::size_t g = 0; g < group_clients.size(); ++g)
      if (plan.class_group[g] == g && plan.class_shard[g] == s && group_clients[g] > 0)
        out.note(id, class_line[g],
                 format(heavy_note_format, names[g].c_str(), ull{group_clients[g]}));
    // Said only when the kept placement was for this count, for then the imbalance may stem from
    // keeping classes where they were.
    if (keeps) out.note(id, 0, format(kept_note_format, id_file));
  }
}
