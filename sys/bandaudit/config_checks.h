// The checks of CHECK over the lists the reader built, each pointing at the
// lines source_lines found. Records whose close the reader never accepted
// (cut off by an error or by the end of the file) are checked for their
// entries only: their values may be missing.
#pragma once

#include <cstdint>
#include <optional>

#include "class_ids.h"
#include "diagnostics.h"
#include "source_lines.h"
#include "u32_ids.h"

struct check_limits {
  std::optional<long long> rate;   // --rate: the root class's rate
  std::optional<long long> limit;  // --limit: its ceiling
};

struct filter_totals {
  long long clients = 0;
  long long classes = 0;
  long long filters = 0;  // on the HTB root
  long long police = 0;   // on the ingress qdisc
  // The IPv6 share of each, in u32 priorities of their own.
  long long filters6 = 0;
  long long police6 = 0;
};

// `whole`: the reader read the file to its end, so what is missing is
// missing from the file.
void check_rates(const source_lines &lines, const check_limits &limits, bool whole,
                 diagnostics &out);
// Bursts tc refuses or wraps (of the classes, the clients, and the root and
// default classes, which take the largest class burst), and clients whose
// burst outlasts a second at their limit in a class they can carry past
// its ceiling.
void check_bursts(const source_lines &lines, const check_limits &limits, diagnostics &out);
void check_values(const source_lines &lines, diagnostics &out);  // priorities, marks, que
void check_names(const source_lines &lines, diagnostics &out);
void check_ids(const source_lines &lines, diagnostics &out);
// The ids clients ask for: in the classes' range, asked once, above the
// first ids, which the classes take.
void check_asked_ids(const source_lines &lines, diagnostics &out);
void check_entries(const source_lines &lines, diagnostics &out);
// With --shards K: each class's shard, a shard with more than its share
// of the clients, and classes no steering by destination can separate.
// `kept` (may be null): the shards kept in `id_file`, which the split
// keeps as bandgen --ids does.
class kept_shards;
void check_shards(const source_lines &lines, unsigned int count, const kept_shards *kept,
                  const char *id_file, diagnostics &out);
// Counts the filters and finds the lines and clients no packet reaches.
filter_totals check_filters(const source_lines &lines, diagnostics &out);

// u32 priorities that `filters` filters take, filters_per_prio to each.
long long priorities_for(long long filters);
