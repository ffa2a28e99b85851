/*
 * Checks the key conversion in memory and sync_map against a real LPM trie. The sync test fills an
 * empty map, then syncs a second list over it, so that the second call has to add, move, remove
 * and keep.
 */
#include "steer_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

steer_prefix prefix(const char *text, unsigned int shard) {
  steer_prefix p;
  const bool ipv6 = std::strchr(text, ':') != nullptr;
  EXPECT_TRUE(steer_prefix_of(text, ipv6, p)) << text;
  p.shard = shard;
  return p;
}

// A real map: bpf(2) needs root (or CAP_BPF); the test is skipped without.
bool make_map(bpf_fd &map) {
  return create_lpm_map("bs_test", sizeof(steer_key), sizeof(std::uint32_t), 64, map).empty();
}

TEST(SteerMap, SyncEndsHoldingExactlyTheFilesPrefixes) {
  bpf_fd map;
  if (!make_map(map)) GTEST_SKIP() << "cannot create a BPF map here";
  std::vector<steer_prefix> first{prefix("10.0.0.0/24", 1), prefix("10.0.0.7/32", 1),
                                  prefix("2001:db8::/32", 2), prefix("192.168.1.1/32", 0)};
  // read_map returns its entries sorted, so the vectors compare equal only if this one is sorted
  // too.
  std::sort(first.begin(), first.end());
  sync_counts c1;
  ASSERT_EQ(sync_map(map, first, c1), "");
  EXPECT_EQ(read_map(map), first);
  EXPECT_EQ(c1.added, 4u);

  // One moves shard, one goes, one comes, one stays.
  std::vector<steer_prefix> second{prefix("10.0.0.0/24", 3), prefix("10.0.0.7/32", 3),
                                   prefix("2001:db8::/32", 2), prefix("2001:db8:1::/48", 2)};
  std::sort(second.begin(), second.end());
  sync_counts c2;
  ASSERT_EQ(sync_map(map, second, c2), "");
  EXPECT_EQ(read_map(map), second);
  EXPECT_EQ(c2.moved, 2u);
  EXPECT_EQ(c2.added, 1u);
  EXPECT_EQ(c2.removed, 1u);
  EXPECT_EQ(c2.kept, 1u);
}

TEST(SteerMap, KeysAreThePrefixesMappedAndBack) {
  const steer_prefix p = prefix("172.16.5.0/24", 4);
  const steer_key k = key_of(p);
  // The length counts the 96 bits in front of an IPv4 address: 96 + 24 = 120, and the address
  // begins at byte 12.
  EXPECT_EQ(k.prefixlen, 120u);
  EXPECT_EQ(k.addr[12], 172);
  EXPECT_EQ(prefix_of(k, 4), p);
}

}  // namespace
