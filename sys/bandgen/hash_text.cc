/*
 * Formats the pieces of tc u32 filter commands into fixed buffers inside small objects, so no
 * strings are allocated. Each constructor fills its object once, and link_text borrows the table
 * text from place_text so that both spell it alike.
 */
#include "hash_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *handle_format = " handle %x:%x:%x";
constexpr const char *ht_format = " ht %x:%x:";
constexpr const char *prefix_match_format = "%s %s %.*s";
constexpr const char *any_match_text = "u32 0 0 at 0";
constexpr const char *mask_format = "0x%08x";
constexpr const char *htb_parent_format = "%x:0";
constexpr const char *clsact_ingress_text = "ffff:fff2";

}  // namespace

u32_parent_text::u32_parent_text(bool ingress, bool clsact, unsigned int qdisc) {
  if (ingress)
    std::snprintf(text, sizeof text, "%s", clsact ? clsact_ingress_text : u32_parent(true));
  else
    std::snprintf(text, sizeof text, htb_parent_format, qdisc);
}

// An all-zero handle or table leaves its text empty, so that part drops out of the command; one
// nonzero field is enough to write it whole.
place_text::place_text(const u32_place &p) {
  handle[0] = ht[0] = '\0';
  if (p.table || p.bucket || p.node)
    std::snprintf(handle, sizeof handle, handle_format, p.table, p.bucket, p.node);
  if (p.ht_table || p.ht_bucket) std::snprintf(ht, sizeof ht, ht_format, p.ht_table, p.ht_bucket);
}

link_text::link_text(const u32_link_step &l) {
  std::snprintf(mask, sizeof mask, mask_format, static_cast<unsigned int>(l.hash_mask));
  static_assert(sizeof ht == sizeof place_text::ht);
  std::memcpy(ht, place_text(l.place).ht, sizeof ht);
  if (l.prefix.empty()) {
    // A zero value under a zero mask matches every packet.
    std::snprintf(match, sizeof match, "%s", any_match_text);
    return;
  }
  // The precision stops the read at prefix.size(), so the prefix needs no terminator.
  std::snprintf(match, sizeof match, prefix_match_format,
                l.place.protocol == ip_protocol::ipv6 ? "ip6" : "ip",
                l.field == match_kind::ip_src ? "src" : "dst", static_cast<int>(l.prefix.size()),
                l.prefix.data());
}
