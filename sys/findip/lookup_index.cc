/*
 * Builds an index over the global class lists once, then answers which entries contain an address.
 * The constructor numbers entries as it walks them and keeps, for each distinct block, the
 * position of its last entry, with earlier ones chained through previous_. Each matches() starts
 * from the any-address entries, probes one masked key per prefix length in use, follows the chain
 * it finds and puts the positions back in configuration order.
 */
#include "lookup_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "reach.h"

namespace {

constexpr std::uint32_t none = block_table::none;

std::size_t count_clients() {
  std::size_t n = 0;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      ++n;
    }
  }
  return n;
}

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; length 24 gives
// 0xffffff00.
std::uint32_t mask_of(int length) { return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length); }

std::uint64_t key(int length, std::uint32_t net) {
  return std::uint64_t(static_cast<std::uint32_t>(length)) << 32 | net;
}

}  // namespace

// Most clients have one or two entries; the table grows past that.
lookup_index::lookup_index() : last_of_block_(2 * count_clients()) {
  client_reach r;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      const auto who = static_cast<std::uint32_t>(owners_.size());
      owners_.push_back({q, c});
      reach_of(*c, r);
      for (const auto *table : {&r.src, &r.dst}) {
        for (const entry_reach &e : *table) {
          // An entry that takes nothing still uses up a position, which keeps owner_at_ and
          // previous_ equally long.
          const auto position = static_cast<std::uint32_t>(owner_at_.size());
          owner_at_.push_back(who);
          previous_.push_back(none);
          if (e.what == entry_reach::kind::any6) {
            any6_.push_back(position);
          } else if (e.what == entry_reach::kind::block6) {
            lengths6_.set(static_cast<std::size_t>(e.block6.length));
            auto [at, fresh] =
                last_of_block6_.try_emplace({e.block6.bytes, e.block6.length}, position);
            // try_emplace leaves an existing value alone, so a repeated block swaps itself in as
            // the last entry and links to the one it replaced.
            if (!fresh) {
              previous_[position] = std::exchange(at->second, position);
            }
          } else if (e.what == entry_reach::kind::any) {
            any_.push_back(position);
          } else if (e.what == entry_reach::kind::block) {
            const int length = std::popcount(e.block.mask);
            // Lengths 0 to 32 are 33 values, one more than a 32-bit set could hold.
            lengths_ |= std::uint64_t{1} << length;
            previous_[position] = last_of_block_.exchange(key(length, e.block.net), position);
          }
        }
      }
    }
  }
}

void lookup_index::matches(std::uint32_t address, std::vector<std::uint32_t> &out) const {
  out.assign(any_.begin(), any_.end());
  // Counts the ascending runs placed in `out`; a single run needs no sort.
  int lists = out.empty() ? 0 : 1;
  // Each step drops the lowest set bit, so with lengths 8 and 24 in use there are two probes.
  for (std::uint64_t rest = lengths_; rest; rest &= rest - 1) {
    const int length = std::countr_zero(rest);
    const std::uint32_t last = last_of_block_.find(key(length, address & mask_of(length)));
    if (last == none) {
      continue;
    }
    ++lists;
    const std::size_t from = out.size();
    for (std::uint32_t p = last; p != none; p = previous_[p]) {
      out.push_back(p);
    }
    // The chain runs from last to first: 9, 4, 1 becomes 1, 4, 9.
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  }
  if (lists > 1) {
    std::sort(out.begin(), out.end());
  }
}

std::size_t lookup_index::block6_hash::operator()(const block6_key &k) const {
  std::uint64_t high, low;
  std::memcpy(&high, k.net.data(), 8);
  std::memcpy(&low, k.net.data() + 8, 8);
  const std::uint64_t h = (high * 0x9e3779b97f4a7c15u) ^
                          (low + 0x632be59bd9b4e019u) * 0xbf58476d1ce4e5b9u ^
                          static_cast<std::uint64_t>(k.length);
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void lookup_index::matches(const std::array<std::uint8_t, 16> &address,
                           std::vector<std::uint32_t> &out) const {
  out.assign(any6_.begin(), any6_.end());
  int lists = out.empty() ? 0 : 1;
  for (int length = 0; length <= 128; ++length) {
    if (!lengths6_.test(static_cast<std::size_t>(length))) {
      continue;
    }
    // Stored networks are cleared past their length, so the address must be cut the same way for
    // the keys to compare equal.
    const auto found = last_of_block6_.find({ip6_masked(address, length).bytes, length});
    if (found == last_of_block6_.end()) {
      continue;
    }
    ++lists;
    const std::size_t from = out.size();
    for (std::uint32_t p = found->second; p != none; p = previous_[p]) {
      out.push_back(p);
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  }
  if (lists > 1) {
    std::sort(out.begin(), out.end());
  }
}
