#include "place_runs.h"

#include <algorithm>

namespace {

constexpr std::int64_t slots_per_prio = nodes_per_list;

// Slots are counted from the range's first held priority (or its first
// priority), the held ones first, then every priority after the last.
class slot_line {
 public:
  explicit slot_line(const place_range &r) : range_(r) {
    if (r.held.empty()) {
      after_ = r.first_prio;
      base_ = 0;
    } else {
      after_ = r.held.back() + 1;
      base_ = static_cast<std::int64_t>(r.held.size());
    }
    const std::int64_t open = std::int64_t{r.last_prio} + 1 - after_;
    end_ = (base_ + std::max<std::int64_t>(open, 0)) * slots_per_prio;
  }
  // -1 for a place outside the range or its held priorities.
  std::int64_t slot(const filter_place &p) const {
    if (p.node < 1 || p.node > nodes_per_list) return -1;
    std::int64_t rank = -1;
    if (p.prio >= after_ && p.prio <= range_.last_prio) {
      rank = base_ + (p.prio - after_);
    } else {
      const auto at = std::lower_bound(range_.held.begin(), range_.held.end(), p.prio);
      if (at != range_.held.end() && *at == p.prio) rank = at - range_.held.begin();
    }
    return rank < 0 ? -1 : rank * slots_per_prio + (p.node - 1);
  }
  filter_place place(std::int64_t s) const {
    const std::int64_t rank = s / slots_per_prio;
    const auto node = static_cast<unsigned int>(s % slots_per_prio + 1);
    if (rank < base_) return {range_.held[static_cast<std::size_t>(rank)], node};
    return {static_cast<unsigned int>(after_ + (rank - base_)), node};
  }
  // One past the last slot.
  std::int64_t end() const { return end_; }

 private:
  const place_range &range_;
  std::int64_t after_ = 0, base_ = 0, end_ = 0;
};

// The lines whose kept slots rise, as many as can be: a longest increasing
// subsequence. The others lose their slot (-1).
void keep_rising(std::vector<std::int64_t> &slot) {
  std::vector<std::size_t> tails, before(slot.size(), SIZE_MAX);
  for (std::size_t i = 0; i < slot.size(); ++i) {
    if (slot[i] < 0) continue;
    const auto at = std::lower_bound(tails.begin(), tails.end(), slot[i],
                                     [&](std::size_t t, std::int64_t s) { return slot[t] < s; });
    if (at != tails.begin()) before[i] = *(at - 1);
    if (at == tails.end())
      tails.push_back(i);
    else
      *at = i;
  }
  std::vector<bool> rising(slot.size(), false);
  for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = before[i])
    rising[i] = true;
  for (std::size_t i = 0; i < slot.size(); ++i)
    if (!rising[i]) slot[i] = -1;
}

class spreader {
 public:
  spreader(std::vector<std::int64_t> &slot, std::int64_t end) : slot_(slot), end_(end) {}

  // Lines [lo, hi) lack a slot; every other line has one.
  bool place(std::size_t lo, std::size_t hi) {
    while (room(lo, hi) < static_cast<std::int64_t>(hi - lo)) {
      const std::size_t left = left_distance(lo), right = right_distance(hi);
      if (left == SIZE_MAX && right == SIZE_MAX) return false;
      if (left < right)
        lo -= left;
      else
        hi += right;
    }
    spread(lo, hi);
    return true;
  }

 private:
  std::int64_t below(std::size_t lo) const { return lo ? slot_[lo - 1] : -1; }
  std::int64_t above(std::size_t hi) const { return hi < slot_.size() ? slot_[hi] : end_; }
  std::int64_t room(std::size_t lo, std::size_t hi) const { return above(hi) - below(lo) - 1; }

  // How many more lines the stretch must take on one side before it holds
  // more slots than lines; SIZE_MAX when that side never does. Every line
  // left of it has a slot; on the right, lines without one join it too.
  std::size_t left_distance(std::size_t lo) const {
    for (std::size_t d = 1; d <= lo; ++d)
      if (below(lo) - below(lo - d) > static_cast<std::int64_t>(d)) return d;
    return SIZE_MAX;
  }
  std::size_t right_distance(std::size_t hi) const {
    for (std::size_t at = hi + 1; at <= slot_.size(); ++at) {
      if (at < slot_.size() && slot_[at] < 0) continue;
      if (above(at) - above(hi) > static_cast<std::int64_t>(at - hi)) return at - hi;
    }
    return SIZE_MAX;
  }

  void spread(std::size_t lo, std::size_t hi) {
    const std::int64_t a = below(lo), b = above(hi);
    const auto k = static_cast<std::int64_t>(hi - lo);
    // Past the last line: two slots apart while the range lasts.
    const bool open = hi == slot_.size() && a + 2 * k < end_;
    for (std::int64_t t = 0; t < k; ++t)
      slot_[lo + static_cast<std::size_t>(t)] =
          open ? a + 2 * (t + 1) : a + (t + 1) * (b - a) / (k + 1);
  }

  std::vector<std::int64_t> &slot_;
  const std::int64_t end_;
};

}  // namespace

placed_run place_run(const std::vector<std::optional<filter_place>> &kept,
                     const place_range &range) {
  const slot_line line(range);
  std::vector<std::int64_t> slot(kept.size(), -1);
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i]) slot[i] = line.slot(*kept[i]);
  keep_rising(slot);
  const std::vector<std::int64_t> before = slot;

  placed_run out;
  spreader s(slot, line.end());
  for (std::size_t i = 0; i < slot.size();) {
    if (slot[i] >= 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < slot.size() && slot[j] < 0) ++j;
    if (!s.place(i, j)) {
      out.fits = false;
      return out;
    }
    i = j;
  }
  out.places.reserve(slot.size());
  for (std::size_t i = 0; i < slot.size(); ++i) {
    out.places.push_back(line.place(slot[i]));
    if (kept[i] && !(before[i] >= 0 && before[i] == slot[i])) ++out.moved;
  }
  return out;
}
