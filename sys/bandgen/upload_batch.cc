// The batch form's lines for upload shaping on an IFB device, pinned by
// tests/data/bandgen/upload_*.batch.
#include "class_ids.h"
#include "hash_text.h"
#include "upload_ifb.h"

namespace {

// tc takes "#" to the end of a line as a comment.
constexpr const char *prelude_format =
    "# Upload shaping on %s, which must exist and be up before tc reads this file:\n"
    "#   ip link add dev %s type ifb && ip link set dev %s up\n";

constexpr const char *delete_root_format = "qdisc del dev %s root\n";
// With mask 0 the u32 match takes every packet. The handle text follows the priority with no space
// between them, so a non-empty one has to bring its own leading space; an empty one gives "prio 1
// u32".
constexpr const char *redirect_format =
    "filter add dev %s protocol ip parent ffff: prio 1%s u32 match u32 0 0 action mirred egress "
    "redirect dev %s\n";
// Unlike the IPv4 redirect, the priority comes from the step, where plan_upload_head puts
// ipv6_first_prio.
constexpr const char *redirect6_format =
    "filter add dev %s protocol ipv6 parent ffff: prio %u%s u32 match u32 0 0 action mirred "
    "egress redirect dev %s\n";
// tc reads the default minor as hex even without 0x, hence %x: default class 0x10 prints as
// "default 10" and means the class that default_class_format writes as 1:0x10.
constexpr const char *add_htb_root_format = "qdisc add dev %s root handle 1: htb default %x\n";
// In tc "kbps" is kilobytes a second and "kbit" kilobits. The root and default classes get rates
// already divided by 8, while a client's rate is undivided and needs "kbit"; swapping the units
// would be wrong by a factor of eight.
constexpr const char *root_class_format =
    "class add dev %s parent 1: classid 1:1 htb rate %ukbps ceil %ukbps burst %dk quantum "
    "1536\n";
constexpr const char *default_class_format =
    "class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbps ceil %ukbps burst %dk quantum "
    "1536\n";
constexpr const char *client_class_format =
    "class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbit ceil %dkbit burst %dk quantum "
    "1536\n";
// The class minor doubles as the queue's handle, so each class's leaf gets a handle of its own:
// class 1:0x21 holds qdisc 0x21:.
constexpr const char *leaf_format = "qdisc add dev %s parent 1:0x%x handle 0x%x: %s\n";
constexpr const char *filter_format =
    "filter add dev %s protocol ip parent 1:0 prio %u%s u32%s match ip src %s flowid 1:0x%x\n";
constexpr const char *filter6_format =
    "filter add dev %s protocol ipv6 parent 1:0 prio %u%s u32%s match ip6 src %s flowid "
    "1:0x%x\n";
constexpr const char *table_format =
    "filter add dev %s protocol %s parent 1:0 prio %u handle %x: u32 divisor %u\n";
// The handle is table:bucket:node in hex. The masked header bytes at the offset choose the bucket
// in the linked table, so that table has to be added before this line.
constexpr const char *link_format =
    "filter add dev %s protocol %s parent 1:0 prio %u handle %x:%x:%x u32%s match %s hashkey "
    "mask %s at %u link %x:\n";

}  // namespace

void write_upload_batch_prelude(line_writer &out, const std::string &ifb) {
  out.print(prelude_format, ifb, ifb, ifb);
}

// value() throws when the IFB name would be too long, so `dev` must have passed upload_device_name
// first.
void write_upload_batch_prelude(FILE *out, const char *dev) {
  line_writer lines(out);
  write_upload_batch_prelude(lines, upload_device_name(dev).value());
}

// Writes at most one line for a step. Only the two redirects name `dev`, since they sit on the
// real device's ingress; the rest of the tree is built on the IFB. Which fields of the step are
// read depends on its op: tables use s.table, links s.link, filters s.place.
void render_upload_batch(line_writer &out, const char *dev, const std::string &ifb,
                         const upload_step &s) {
  const char *name = ifb.c_str();
  switch (s.op) {
    case upload_op::delete_device:
      // The device itself stays: tc can neither remove nor make one.
      out.print(delete_root_format, name);
      break;
    // Prints nothing: the prelude's comment gives the ip commands that have to be run beforehand.
    case upload_op::add_device:
      break;
    case upload_op::redirect:
      out.print(redirect_format, dev, place_text(s.place).handle, name);
      break;
    case upload_op::redirect6:
      out.print(redirect6_format, dev, s.place.prio, place_text(s.place).handle, name);
      break;
    case upload_op::add_htb_root:
      out.print(add_htb_root_format, name, s.minor);
      break;
    case upload_op::root_class:
      out.print(root_class_format, name, s.rate, s.ceil, s.burst);
      break;
    case upload_op::default_class:
      out.print(default_class_format, name, s.minor, s.rate, s.ceil, s.burst);
      break;
    case upload_op::client_class:
      out.print(client_class_format, name, s.minor, s.rate, s.ceil, s.burst);
      break;
    case upload_op::add_leaf:
      out.print(leaf_format, name, s.minor, s.minor, s.que);
      break;
    case upload_op::filter: {
      const place_text at(s.place);
      // Both formats take the same arguments in the same order, which is what lets one call serve
      // IPv4 and IPv6; a change to one format's conversions must be made in the other.
      out.print(s.place.protocol == ip_protocol::ipv6 ? filter6_format : filter_format, name,
                s.place.prio, at.handle, at.ht, s.address, s.minor);
      break;
    }
    case upload_op::table:
      out.print(table_format, name, u32_protocol(s.table.protocol), s.table.prio, s.table.table,
                s.table.divisor);
      break;
    case upload_op::link: {
      const u32_link_step &l = s.link;
      const link_text text(l);
      out.print(link_format, name, u32_protocol(l.place.protocol), l.place.prio, l.place.table,
                l.place.bucket, l.place.node, text.ht, text.match, text.mask, l.hash_offset,
                l.target);
      break;
    }
  }
}
