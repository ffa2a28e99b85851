/*
 * Keeps keys in a power-of-two slot array with linear probing. Both lookups rely on at least half
 * the slots staying free, since only a match or a free slot ends a probe.
 */
#include "block_table.h"

#include <bit>
#include <utility>

block_table::block_table(std::size_t count)
    : slots_(std::bit_ceil(2 * count + 16), slot{0, none}) {}

std::size_t block_table::home(std::uint64_t key) const {
  // Networks differ in their high bits as often as in their low ones.
  return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15u) >> 32) & (slots_.size() - 1);
}

std::uint32_t block_table::exchange(std::uint64_t key, std::uint32_t value) {
  // Growth quadruples the array (16 slots become 64 at the ninth key), and every key is rehashed
  // because its home depends on the size. `value` must not be none, which marks a slot free.
  if (2 * (used_ + 1) > slots_.size()) {
    block_table wider(slots_.size());
    for (const slot &s : slots_) {
      if (s.value != none) {
        wider.exchange(s.key, s.value);
      }
    }
    *this = std::move(wider);
  }
  for (std::size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
    slot &s = slots_[i];
    if (s.value == none) {
      s = {key, value};
      ++used_;
      return none;
    }
    if (s.key == key) {
      return std::exchange(s.value, value);
    }
  }
}

std::uint32_t block_table::find(std::uint64_t key) const {
  for (std::size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
    const slot &s = slots_[i];
    if (s.value == none) {
      return none;
    }
    if (s.key == key) {
      return s.value;
    }
  }
}
