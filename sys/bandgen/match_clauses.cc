/*
 * Writes a filter line's start and match clauses in array order, one print per clause. The
 * caller's texts word addresses and ports; marks and raw words read the same for every renderer.
 */
#include "match_clauses.h"

#include <cstddef>

namespace {

constexpr const char *mark_clause = "%s match mark %d 0xffff ";
constexpr const char *mark_alone_clause = "%s match mark %d 0xffff";
constexpr const char *word_clause = "%s match u32 0x%x 0x%x at %d";

}  // namespace

void write_clauses(line_writer &out, const filter_step &f, const clause_texts &t,
                   const char *start) {
  const bool source_only = f.rule == filter_rule::source_only;
  for (std::size_t i = 0; i < f.clause_count; ++i) {
    const match_clause &c = f.clauses[i];
    // The start goes out with the first clause only, so a step with no clauses writes nothing, not
    // even its start.
    const char *lead = i == 0 ? start : "";
    switch (c.kind) {
      case match_kind::ip_dst:
        out.print(t.dst, lead, c.address);
        break;
      case match_kind::ip_src: {
        // The index is checked before the look ahead, so the last clause never reads past those in
        // use.
        const bool port_follows =
            i + 1 < f.clause_count && f.clauses[i + 1].kind == match_kind::ip_sport;
        out.print(source_only && port_follows ? t.src_before_port : t.src, lead, c.address);
        break;
      }
      case match_kind::ip_dport:
        out.print(t.dport, lead, c.value);
        break;
      case match_kind::ip_sport:
        out.print(source_only ? t.short_sport : t.sport, lead, c.value);
        break;
      case match_kind::mark:
        out.print(f.rule == filter_rule::mark_only ? mark_alone_clause : mark_clause, lead,
                  c.value);
        break;
      case match_kind::word:
        out.print(word_clause, lead, c.word, c.mask, c.at);
        break;
    }
  }
}
