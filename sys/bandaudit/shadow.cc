#include "shadow.h"

#include <algorithm>
#include <cstring>

namespace {

int length_of(const address_block &b) { return std::popcount(b.mask); }

std::uint32_t mask_of(int length) { return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length); }

std::uint64_t block_key(int length, std::uint32_t net) {
  return std::uint64_t(static_cast<std::uint32_t>(length)) << 32 | (net & mask_of(length));
}

}  // namespace

std::size_t shadow_finder::key_hash::operator()(const key &k) const {
  std::uint64_t h = k.dst * 0x9e3779b97f4a7c15u;
  h ^= (k.src + 0x632be59bd9b4e019u) * 0xbf58476d1ce4e5b9u;
  h ^= (std::uint64_t(static_cast<std::uint32_t>(k.dport)) << 32 |
        static_cast<std::uint32_t>(k.sport)) *
       0x94d049bb133111ebu;
  h ^= static_cast<std::uint32_t>(k.mark) * 0xd6e8feb86659fd93u;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

std::uint32_t shadow_finder::find(const key &k, std::uint32_t client) const {
  const auto it = lines_.find(k);
  if (it == lines_.end()) {
    return none;
  }
  return it->second.client != client ? it->second.line : it->second.other_line;
}

std::uint32_t shadow_finder::add(const filter_line &f, std::uint32_t client) {
  const std::uint32_t number = count_++;
  if (!f.accepted) {
    return none;
  }
  if (f.ipv6) {
    return add6(f, client, number);
  }
  const int dst_length = length_of(f.dst), src_length = length_of(f.src);
  std::uint32_t best = none;
  // Every block that holds this line's, every port and mark that takes its.
  for (std::uint64_t dl = dst_lengths_ & ((std::uint64_t{2} << dst_length) - 1); dl; dl &= dl - 1) {
    const std::uint64_t d = block_key(std::countr_zero(dl), f.dst.net);
    for (std::uint64_t sl = src_lengths_ & ((std::uint64_t{2} << src_length) - 1); sl;
         sl &= sl - 1) {
      const std::uint64_t s = block_key(std::countr_zero(sl), f.src.net);
      for (std::int32_t dport : {no_match, f.dport}) {
        for (std::int32_t sport : {no_match, f.sport}) {
          for (std::int32_t mark : {0, f.mark}) {
            best = std::min(best, find({d, s, dport, sport, mark}, client));
            if (mark == f.mark) {
              break;
            }
          }
          if (sport == f.sport) {
            break;
          }
        }
        if (dport == f.dport) {
          break;
        }
      }
    }
  }
  dst_lengths_ |= std::uint64_t{1} << dst_length;
  src_lengths_ |= std::uint64_t{1} << src_length;
  auto [it, fresh] =
      lines_.try_emplace(key{block_key(dst_length, f.dst.net), block_key(src_length, f.src.net),
                             f.dport, f.sport, f.mark},
                         earliest{number, client, none});
  if (!fresh && it->second.other_line == none && it->second.client != client) {
    it->second.other_line = number;
  }
  return best;
}

std::size_t shadow_finder::key6_hash::operator()(const key6 &k) const {
  std::uint64_t h = 0;
  for (const ip6_prefix *p : {&k.dst, &k.src}) {
    std::uint64_t high, low;
    std::memcpy(&high, p->bytes.data(), 8);
    std::memcpy(&low, p->bytes.data() + 8, 8);
    h = (h ^ high) * 0x9e3779b97f4a7c15u;
    h = (h ^ low ^ static_cast<std::uint64_t>(p->length)) * 0xbf58476d1ce4e5b9u;
  }
  h ^= (std::uint64_t(static_cast<std::uint32_t>(k.dport)) << 32 |
        static_cast<std::uint32_t>(k.sport)) *
       0x94d049bb133111ebu;
  h ^= static_cast<std::uint32_t>(k.mark) * 0xd6e8feb86659fd93u;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

std::uint32_t shadow_finder::add6(const filter_line &f, std::uint32_t client,
                                  std::uint32_t number) {
  std::uint32_t best = none;
  for (int dl = 0; dl <= f.dst6.length; ++dl) {
    if (!dst6_lengths_.test(static_cast<std::size_t>(dl))) {
      continue;
    }
    const ip6_prefix d = ip6_masked(f.dst6.bytes, dl);
    for (int sl = 0; sl <= f.src6.length; ++sl) {
      if (!src6_lengths_.test(static_cast<std::size_t>(sl))) {
        continue;
      }
      const ip6_prefix s = ip6_masked(f.src6.bytes, sl);
      for (std::int32_t dport : {no_match, f.dport}) {
        for (std::int32_t sport : {no_match, f.sport}) {
          for (std::int32_t mark : {0, f.mark}) {
            const auto it = lines6_.find({d, s, dport, sport, mark});
            if (it != lines6_.end()) {
              best = std::min(
                  best, it->second.client != client ? it->second.line : it->second.other_line);
            }
            if (mark == f.mark) {
              break;
            }
          }
          if (sport == f.sport) {
            break;
          }
        }
        if (dport == f.dport) {
          break;
        }
      }
    }
  }
  dst6_lengths_.set(static_cast<std::size_t>(f.dst6.length));
  src6_lengths_.set(static_cast<std::size_t>(f.src6.length));
  auto [it, fresh] = lines6_.try_emplace(key6{f.dst6, f.src6, f.dport, f.sport, f.mark},
                                         earliest{number, client, none});
  if (!fresh && it->second.other_line == none && it->second.client != client) {
    it->second.other_line = number;
  }
  return best;
}
