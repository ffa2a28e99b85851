/*
 * Keeps the window as a ring of columns: add moves newest_ on and overwrites the oldest column
 * once the ring is full, and at counts back from newest_ and decodes the rate. Columns may be
 * shared with snapshots, so remap builds new ones instead of changing them.
 */
#include "history.h"

#include <bit>
#include <cmath>
#include <limits>

void rate_history::add(std::shared_ptr<const column> c) {
  newest_ = (newest_ + 1) % seconds;
  columns_[newest_] = std::move(c);
  if (filled_ < seconds) {
    ++filled_;
  }
}

void rate_history::remap(const std::vector<int> &from) {
  for (std::shared_ptr<const column> &c : columns_) {
    if (!c) {
      continue;
    }
    auto moved = std::make_shared<column>(from.size(), none);
    for (std::size_t i = 0; i < from.size(); ++i) {
      if (from[i] >= 0 && static_cast<std::size_t>(from[i]) < c->size()) {
        (*moved)[i] = (*c)[static_cast<std::size_t>(from[i])];
      }
    }
    c = std::move(moved);
  }
}

float rate_history::at(std::size_t row, std::size_t age) const {
  if (age >= filled_) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  // Adding seconds first keeps the unsigned difference from wrapping: newest_ 2 and age 5 give
  // slot 297.
  const column *c = columns_[(newest_ + seconds - age) % seconds].get();
  if (!c || row >= c->size()) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  return decode((*c)[row]);
}

std::uint16_t rate_history::encode(float bytes_per_second) {
  if (!(bytes_per_second >= 0)) {
    return none;
  }
  // Rounded to the nearest rather than cut, so that a steady rate reads
  // back within half a step of 0.4 %.
  const auto bits = std::bit_cast<std::uint32_t>(bytes_per_second);
  // Ties go to the even neighbour: 0x3F808000 becomes 0x3F80 and 0x3F818000 becomes 0x3F82.
  const std::uint32_t rounded = bits + 0x7FFF + ((bits >> 16) & 1);
  const auto v = static_cast<std::uint16_t>(rounded >> 16);
  return v;
}

float rate_history::decode(std::uint16_t v) {
  // The value none decodes to a NaN, so at needs no test for it.
  return std::bit_cast<float>(static_cast<std::uint32_t>(v) << 16);
}
