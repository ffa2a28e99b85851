// The script's lines for upload shaping on an IFB device, pinned by
// tests/data/bandgen/upload_*.sh. $IFB names the device, $IP the program
// that makes it, ${U32i} the first filter priority on it.
#include "class_ids.h"
#include "hash_text.h"
#include "script.h"
#include "upload_ifb.h"

namespace {

// After the variables every script has.
constexpr const char *prelude_format =
    "IFB=%s\n"
    "IP=/sbin/ip\n"
    "U32i=\"filter add dev $IFB protocol ip parent 1:0 prio 1 u32\"\n"
    "\n"
    "\n";

// Deleting the device takes its qdisc, classes and filters along. On a first run there is no such
// device and the command fails, which is why its output is discarded.
constexpr const char *delete_device_text = "$IP link del dev $IFB >/dev/null 2>&1\n";
// The link is brought up at once, since packets redirected to a device that is down are dropped.
constexpr const char *add_device_text =
    "echo Add upload device $IFB\n"
    "$IP link add dev $IFB type ifb\n"
    "$IP link set dev $IFB up\n";
// ${U32u} has to be set before this line runs; the prelude here adds only IFB, IP and U32i.
constexpr const char *redirect_text =
    "$TC ${U32u} match u32 0 0 action mirred egress redirect dev $IFB\n";
// IPv6 in the first IPv6 priority, as the device's IPv6 lines stand.
constexpr const char *redirect6_format =
    "$TC filter add dev $DEV protocol ipv6 parent ffff: prio %u%s u32 match u32 0 0 action "
    "mirred egress redirect dev $IFB\n";
constexpr const char *add_htb_root_format =
    "$TC qdisc add dev $IFB root handle 1: htb default %x\n";
// "kbps" is kilobytes a second to tc, matching the rates plan_upload_head divided by 8; the client
// classes below print undivided kilobits with "kbit".
constexpr const char *root_class_format =
    "$TC class add dev $IFB parent 1: classid 1:1 htb rate %ukbps ceil %ukbps burst %dk "
    "quantum 1536\n";
constexpr const char *default_class_format =
    "$TC class add dev $IFB parent 1:1 classid 1:0x%x htb rate %dkbps ceil %ukbps burst %dk "
    "quantum 1536\n";
// Differs from leaf_format only in its indentation: the default leaf belongs to the head of the
// script, the others to the indented client lines.
constexpr const char *default_leaf_format =
    "$TC qdisc add dev $IFB parent 1:0x%x handle 0x%x: %s\n";
constexpr const char *client_class_format =
    "    $TC class add dev $IFB parent 1:1 classid 1:0x%x htb rate %dkbit ceil %dkbit burst %dk "
    "quantum 1536\n";
constexpr const char *leaf_format = "    $TC qdisc add dev $IFB parent 1:0x%x handle 0x%x: %s\n";
// ${U32i} already ends in "prio 1 u32", so this short form has no room for another priority, a
// handle or a table.
constexpr const char *first_prio_filter_format = "    $TC ${U32i} match ip src %s flowid 1:0x%x\n";
// Later priorities write the command out, as does a filter whose node is
// named (its handle and table between the priority and the match).
constexpr const char *filter_format =
    "    $TC filter add dev $IFB protocol ip parent 1:0 prio %u%s u32%s match ip src %s flowid "
    "1:0x%x\n";
constexpr const char *filter6_format =
    "    $TC filter add dev $IFB protocol ipv6 parent 1:0 prio %u%s u32%s match ip6 src %s flowid "
    "1:0x%x\n";
// The hashed layout's tables and links.
constexpr const char *table_format =
    "    $TC filter add dev $IFB protocol %s parent 1:0 prio %u handle %x: u32 divisor %u\n";
// Adds a node at table:bucket:node, in hex, that sends matching packets on to the target table,
// with the bucket there chosen by the masked header bytes at the offset.
constexpr const char *link_format =
    "    $TC filter add dev $IFB protocol %s parent 1:0 prio %u handle %x:%x:%x u32%s match %s "
    "hashkey mask %s at %u link %x:\n";

}  // namespace

// The common variables come first, then this device's. Within the prelude IFB must be assigned
// before U32i, because the double quotes expand $IFB at the moment of assignment.
void write_upload_script_prelude(line_writer &out, const char *dev, const std::string &ifb) {
  write_script_variables(out, dev);
  out.print(prelude_format, ifb);
}

// Throws through value() when the device name is too long for an IFB name, so that has to be ruled
// out before calling.
void write_upload_script_prelude(FILE *out, const char *dev) {
  line_writer lines(out);
  write_upload_script_prelude(lines, dev, upload_device_name(dev).value());
}

// Takes no device name, unlike the batch renderer: the lines refer to $IFB and $DEV, so they only
// work after the prelude has been written. One step may give several shell lines, as add_device
// does.
void render_upload_script(line_writer &out, const upload_step &s) {
  switch (s.op) {
    case upload_op::delete_device:
      // The text is passed as print's format, so a percent sign added to it would be read as a
      // conversion.
      out.print(delete_device_text);
      break;
    case upload_op::add_device:
      out.print(add_device_text);
      break;
    case upload_op::redirect:
      out.print(redirect_text);
      break;
    case upload_op::redirect6:
      out.print(redirect6_format, s.place.prio, place_text(s.place).handle);
      break;
    case upload_op::add_htb_root:
      out.print(add_htb_root_format, s.minor);
      break;
    case upload_op::root_class:
      out.print(root_class_format, s.rate, s.ceil, s.burst);
      break;
    case upload_op::default_class:
      out.print(default_class_format, s.minor, s.rate, s.ceil, s.burst);
      break;
    case upload_op::client_class:
      out.print(client_class_format, s.minor, s.rate, s.ceil, s.burst);
      break;
    case upload_op::add_leaf:
      // Both formats take the minor twice, as class and as handle, so only the layout depends on
      // the choice: minor 0x10 prints flush left, 0x21 indented.
      out.print(s.minor == default_class_minor ? default_leaf_format : leaf_format, s.minor,
                s.minor, s.que);
      break;
    case upload_op::filter: {
      const place_text at(s.place);
      // IPv6 is tested first because both other formats say "protocol ip". An IPv4 filter in
      // priority 1 without a named node gets the short form; one with a named node, or in a later
      // priority, is written out. With two filters for each client, the 1,025th client (minor
      // 0x421) is the first in priority 2, so its line spells out "prio 2".
      if (s.place.protocol == ip_protocol::ipv6)
        out.print(filter6_format, s.place.prio, at.handle, at.ht, s.address, s.minor);
      else if (s.place.prio == 1 && !placed(s.place))
        out.print(first_prio_filter_format, s.address, s.minor);
      else
        out.print(filter_format, s.place.prio, at.handle, at.ht, s.address, s.minor);
      break;
    }
    case upload_op::table:
      out.print(table_format, u32_protocol(s.table.protocol), s.table.prio, s.table.table,
                s.table.divisor);
      break;
    case upload_op::link: {
      // The link's own place is used here, not s.place, which upload_u32 leaves at its default for
      // a link step.
      const u32_link_step &l = s.link;
      const link_text text(l);
      out.print(link_format, u32_protocol(l.place.protocol), l.place.prio, l.place.table,
                l.place.bucket, l.place.node, text.ht, text.match, text.mask, l.hash_offset,
                l.target);
      break;
    }
  }
}
