#include "hash_text.h"

#include <cstdio>

namespace {

constexpr const char *ht_format = " ht %x:%x:";
constexpr const char *prefix_match_format = "%s %s %.*s";
constexpr const char *any_match_text = "u32 0 0 at 0";
constexpr const char *mask_format = "0x%08x";

}  // namespace

link_text::link_text(const u32_link_step &l) {
  std::snprintf(mask, sizeof mask, mask_format, static_cast<unsigned int>(l.hash_mask));
  ht[0] = '\0';
  if (l.place.ht_table || l.place.ht_bucket)
    std::snprintf(ht, sizeof ht, ht_format, l.place.ht_table, l.place.ht_bucket);
  if (l.prefix.empty()) {
    std::snprintf(match, sizeof match, "%s", any_match_text);
    return;
  }
  std::snprintf(match, sizeof match, prefix_match_format,
                l.place.protocol == ip_protocol::ipv6 ? "ip6" : "ip", l.field == match_kind::ip_src ? "src" : "dst", static_cast<int>(l.prefix.size()),
                l.prefix.data());
}
