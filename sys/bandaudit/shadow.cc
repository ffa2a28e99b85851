/*
 * Finds covering lines by hash lookup instead of comparing each line with all earlier ones. Each
 * accepted line is widened to the prefix lengths already seen and to absent ports and mark, every
 * such key is looked up, and only then is the line itself recorded. IPv4 and IPv6 lines have
 * separate tables but share one counter. Lines must be added in the order the filters are tried,
 * since a lower number means an earlier match.
 */
#include "shadow.h"

#include <algorithm>
#include <cstring>

namespace {

int length_of(const address_block &b) { return std::popcount(b.mask); }

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined.
std::uint32_t mask_of(int length) { return length == 0 ? 0 : ~std::uint32_t{0} << (32 - length); }

std::uint64_t block_key(int length, std::uint32_t net) {
  return std::uint64_t(static_cast<std::uint32_t>(length)) << 32 | (net & mask_of(length));
}

// Calls visit(dport, sport, mark) for every port and mark that takes the
// line's: none, or the line's own (once when the line has none).
template <typename Visit>
void for_each_wider_match(const filter_line &f, Visit visit) {
  // A line with dport 80, no sport and mark 0 gets two visits, one without a dport and one with
  // 80; a line with all three gets eight. Each break comes after the visit, so the line's own
  // value is still tried.
  for (std::int32_t dport : {no_match, f.dport}) {
    for (std::int32_t sport : {no_match, f.sport}) {
      for (std::int32_t mark : {0, f.mark}) {
        visit(dport, sport, mark);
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

// The earliest line under `k` that is not `client`'s, or none.
template <typename Lines, typename Key>
std::uint32_t earliest_other(const Lines &lines, const Key &k, std::uint32_t client) {
  const auto it = lines.find(k);
  if (it == lines.end()) {
    return shadow_finder::none;
  }
  // When the first line is the client's own, the answer is the second slot, which may itself be
  // none.
  return it->second.client != client ? it->second.line : it->second.other_line;
}

// Records line `number` of `client` under `k`: the first line there, or
// the first of a client other than the first line's.
template <typename Lines, typename Key>
void record(Lines &lines, const Key &k, std::uint32_t number, std::uint32_t client) {
  auto [it, fresh] =
      lines.try_emplace(k, typename Lines::mapped_type{number, client, shadow_finder::none});
  if (!fresh && it->second.other_line == shadow_finder::none && it->second.client != client) {
    it->second.other_line = number;
  }
}

}  // namespace

std::size_t shadow_finder::key_hash::operator()(const key &k) const {
  std::uint64_t h = k.dst * 0x9e3779b97f4a7c15u;
  h ^= (k.src + 0x632be59bd9b4e019u) * 0xbf58476d1ce4e5b9u;
  // Casting to 32 bits first stops a negative sport from sign-extending over the dport half.
  h ^= (std::uint64_t(static_cast<std::uint32_t>(k.dport)) << 32 |
        static_cast<std::uint32_t>(k.sport)) *
       0x94d049bb133111ebu;
  h ^= static_cast<std::uint32_t>(k.mark) * 0xd6e8feb86659fd93u;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

std::uint32_t shadow_finder::add(const filter_line &f, std::uint32_t client) {
  // Refused lines use up a number too, so results match the caller's own count of lines.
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
    // The mask keeps bits 0 to dst_length and the lowest set bit is the next length to try: for a
    // /24 with 8, 16 and 32 seen, only 8 and 16 are looked up.
    const std::uint64_t d = block_key(std::countr_zero(dl), f.dst.net);
    for (std::uint64_t sl = src_lengths_ & ((std::uint64_t{2} << src_length) - 1); sl;
         sl &= sl - 1) {
      const std::uint64_t s = block_key(std::countr_zero(sl), f.src.net);
      for_each_wider_match(f, [&](std::int32_t dport, std::int32_t sport, std::int32_t mark) {
        // `none` is the largest value, so min needs no special case for a miss.
        best = std::min(best, earliest_other(lines_, key{d, s, dport, sport, mark}, client));
      });
    }
  }
  // A length whose bit is not set is never searched, so these bits must be set along with every
  // record.
  dst_lengths_ |= std::uint64_t{1} << dst_length;
  src_lengths_ |= std::uint64_t{1} << src_length;
  record(lines_,
         key{block_key(dst_length, f.dst.net), block_key(src_length, f.src.net), f.dport, f.sport,
             f.mark},
         number, client);
  return best;
}

std::size_t shadow_finder::key6_hash::operator()(const key6 &k) const {
  std::uint64_t h = 0;
  for (const ip6_prefix *p : {&k.dst, &k.src}) {
    std::uint64_t high, low;
    std::memcpy(&high, p->bytes.data(), 8);
    std::memcpy(&low, p->bytes.data() + 8, 8);
    // Multiplying between the steps makes the hash depend on order, so swapping dst and src
    // normally changes it.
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
      for_each_wider_match(f, [&](std::int32_t dport, std::int32_t sport, std::int32_t mark) {
        best = std::min(best, earliest_other(lines6_, key6{d, s, dport, sport, mark}, client));
      });
    }
  }
  dst6_lengths_.set(static_cast<std::size_t>(f.dst6.length));
  src6_lengths_.set(static_cast<std::size_t>(f.src6.length));
  // The prefixes are stored as given while lookups use masked ones, so f.dst6 and f.src6 must
  // arrive with their host bits already cleared.
  record(lines6_, key6{f.dst6, f.src6, f.dport, f.sport, f.mark}, number, client);
  return best;
}
