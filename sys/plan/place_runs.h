// Where the lines of one u32 list of one family go when filters keep their
// places (filter_places.h): the default layout's priority blocks seen as
// one run of slots, priority after priority, node 1 to nodes_per_list in
// each. The kernel keeps a priority's nodes in node order and walks the
// priorities from the lowest, so lines whose slots rise in file order are
// matched in file order, which CHECK and FINDIP take for the order of
// first match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "u32_ids.h"

struct filter_place {
  unsigned int prio = 0;
  unsigned int node = 0;
  friend bool operator==(const filter_place &, const filter_place &) = default;
};

// The priorities a list may use. The kernel names a priority's list when
// its first node comes, in turn, and a fresh apply makes them in file
// order: so a list keeps the priorities it has, and a new one comes only
// after its last (one between two would be named out of turn).
struct place_range {
  unsigned int first_prio = 1;
  unsigned int last_prio = ipv6_first_prio - 1;
  // The priorities the list holds, ascending.
  std::vector<unsigned int> held;
};

struct placed_run {
  std::vector<filter_place> places;
  // Lines that held a place and got another one: to keep the file's order,
  // or to make room for new lines where there was none.
  std::size_t moved = 0;
  // False when the priorities of the range cannot hold the lines.
  bool fits = true;
};

// Gives every line a place, in file order. `kept[i]` is the place line i
// held, if any. The kept places that rise in file order stay (as many as
// can); the other lines take free slots between their neighbours, spread
// evenly so that later lines find room as well. Where too few slots lie
// between two neighbours, the smallest stretch of neighbours around them
// that holds enough is spread again. New lines past the last one go two
// slots apart, which leaves a free slot between every two.
placed_run place_run(const std::vector<std::optional<filter_place>> &kept,
                     const place_range &range);
