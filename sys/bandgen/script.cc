#include "script.h"

#include <string>

#include "hash_text.h"
#include "line_writer.h"
#include "match_clauses.h"
#include "plan.h"
#include "upload_ifb.h"
#include "upload_plan.h"

// Every byte below is pinned by the golden scripts in tests/data/bandgen
// (office.sh, the fragment_*.sh and the upload_*.sh files), odd blanks
// included: the blank after some line feeds indents the next line, and the
// client heading's carriage return and blanks let each progress message
// overwrite the previous one. A step names its tree: $DEV or $IFB.
namespace {

constexpr const char *variables_format =
    "#!/bin/sh\n"
    "\n"
    "\n"
    "DEV=%s\n"
    "TC=/sbin/tc\n"
    "U32=\"filter add dev $DEV protocol ip parent 1:0 prio 1 u32\"\n"
    "U32u=\"filter add dev $DEV protocol ip parent %s prio 1 u32\"\n";
// With upload shaping: $IFB names the device, $IP the program that makes
// it, ${U32i} the first filter priority on it.
constexpr const char *ifb_variables_format =
    "IFB=%s\n"
    "IP=/sbin/ip\n"
    "U32i=\"filter add dev $IFB protocol ip parent 1:0 prio 1 u32\"\n";
constexpr const char *prelude_end_text = "\n\n";

const char *variable_of(target_tree t) { return t == target_tree::ifb ? "$IFB" : "$DEV"; }

constexpr const char *deleting_old_text = "echo Delete previous root qdisc\n";
constexpr const char *adding_root_qdisc_text = "\necho Add root qdisc\n";
constexpr const char *adding_root_class_text = "echo Add root class\n";
constexpr const char *adding_default_text = "echo Add default class\n";
constexpr const char *default_done_text = "\n";
// The blank after the last line feed joins the one that opens class_format, so the class command
// stands two blanks in.
constexpr const char *class_heading_format = " echo \"\"\n echo Add class %s, que %s\n ";
// The carriage return is a raw byte in the script, not an escape left for echo to read. With -n
// the cursor stays on the line until class_end_text's echo ends it.
constexpr const char *client_heading_format =
    "      echo -e -n \"\r\" Add client %s\"                 \"\n";
constexpr const char *class_end_text = "\n echo \"\"\n";

constexpr const char *delete_root_format = "$TC qdisc del dev %s root >/dev/null 2>&1\n";
constexpr const char *delete_ingress_format = "$TC qdisc del dev %s ingress  >/dev/null 2>&1\n";
constexpr const char *delete_clsact_format = "$TC qdisc del dev %s clsact >/dev/null 2>&1\n";
constexpr const char *add_ingress_format =
    "$TC qdisc add dev %s handle ffff: ingress;  >/dev/null 2>&1\n";
constexpr const char *add_htb_root_format = "$TC qdisc add dev %s root handle 1: htb default %x\n";
constexpr const char *default_leaf_format = "$TC qdisc add dev %s parent %x:0x%x handle 0x%x: %s\n";
constexpr const char *leaf_format = "    $TC qdisc add dev %s parent %x:0x%x handle 0x%x: %s\n";
// With shards: clsact in place of the ingress qdisc, mq at the root, one
// HTB on each of mq's first classes, and the program that steers every
// packet to its shard's queue (pinned by bandsteer before the script runs).
constexpr const char *add_clsact_format = "$TC qdisc add dev %s handle ffff: clsact\n";
constexpr const char *add_mq_root_format = "$TC qdisc add dev %s root handle 1: mq\n";
constexpr const char *add_shard_format =
    "$TC qdisc add dev %s parent 1:%x handle %x: htb default %x\n";
constexpr const char *add_steering_format =
    "$TC filter add dev %s egress prio 1 handle 1 bpf object-pinned %s direct-action\n";

constexpr const char *root_class_format =
    "$TC class add dev %s parent %x: classid %x:1 htb rate %ukbps ceil %ukbps burst %dk "
    "quantum 1536\n";
constexpr const char *default_class_format =
    "$TC class add dev %s parent %x:1 classid %x:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "quantum 1536\n";
// The default class given its own rates at the end (bandgen --open-default).
constexpr const char *default_class_change_format =
    "$TC class change dev %s parent %x:1 classid %x:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "quantum 1536\n";
constexpr const char *class_format =
    " $TC class add dev %s parent %x:1 classid %x:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "prio %d quantum 1536\n";
constexpr const char *client_format =
    "   $TC class add dev %s parent %x:0x%x classid %x:0x%x htb rate %dkbps ceil %dkbps burst "
    "%dk prio %d quantum 1536\n";
// A client's class on the IFB: its rates in kbit/s, no priority.
constexpr const char *ifb_client_format =
    "    $TC class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbit ceil %dkbit burst %dk "
    "quantum 1536\n";

// The IFB device itself and the redirects to it, which only upload
// shaping has; IPv6 in the first IPv6 priority, as the device's IPv6
// lines stand. The device is marked with an alias when it is made, and a
// device of its name without the mark (of another kind, or an IFB device
// someone else made) ends the script before anything is touched: `ip link
// show` writes the alias on a line of its own, after four blanks.
constexpr const char *check_device_format =
    "if $IP link show dev $IFB >/dev/null 2>&1 &&\n"
    "  ! $IP link show dev $IFB type ifb | grep -q -x '    alias %s'; then\n"
    "  echo \"$IFB is there and is not an IFB device made by bandshape: refused, nothing "
    "changed\" >&2\n"
    "  exit 1\n"
    "fi\n";
constexpr const char *delete_device_text = "$IP link del dev $IFB >/dev/null 2>&1\n";
constexpr const char *add_device_format =
    "echo Add upload device $IFB\n"
    "$IP link add dev $IFB type ifb\n"
    "$IP link set dev $IFB alias %s\n"
    "$IP link set dev $IFB up\n";
constexpr const char *redirect_text =
    "$TC ${U32u} match u32 0 0 action mirred egress redirect dev $IFB\n";
constexpr const char *redirect6_format =
    "$TC filter add dev $DEV protocol ipv6 parent %s prio %u%s u32 match u32 0 0 action "
    "mirred egress redirect dev $IFB\n";

// The first priority's IPv4 filters use the header's variables, one for
// each list; later blocks, IPv6 filters (so that an IPv4 file's script
// stays as it was) and nodes at a place of their own write the command
// out.
constexpr const char *filter_start_text = "    $TC ${U32}";
constexpr const char *police_start_text = "    $TC ${U32u}";
constexpr const char *ifb_filter_start_text = "    $TC ${U32i}";
constexpr const char *u32_start_format = "    $TC filter add dev %s protocol %s parent %s prio %u";
constexpr const char *u32_text = " u32";

constexpr const char *dst_clause = "%s match ip dst %s";
constexpr const char *src_clause = "%s match ip src %s";
constexpr const char *src_before_port_clause = "%s match ip src %s ";
constexpr const char *dport_clause = "%s match ip dport %d 0xffff ";
constexpr const char *sport_clause = "%s match ip sport %d 0xffff ";
constexpr const char *short_sport_clause = "%s match ip sport %d 0xffff";
constexpr const char *end_format = " flowid %x:0x%x\n";
// A source-only client's lines leave a blank that indents the next line.
constexpr const char *end_with_blank_format = " flowid %x:0x%x\n ";
// The rate is in kbit, unlike the kbps of the class lines: an upload of 100 is printed as 100kbit,
// undivided.
constexpr const char *police_format =
    "%s match ip src %s police rate %dkbit burst %dk drop flowid :1 \n";

// The IPv6 lines keep the IPv4 lines' shapes, blanks included.
constexpr clause_texts ip_texts{dst_clause,   src_clause,   src_before_port_clause,
                                dport_clause, sport_clause, short_sport_clause,
                                police_format};
// The texts are matched to the fields by position and share one type, so they must follow the
// order of ip_texts; a swapped pair would still compile.
constexpr clause_texts ip6_texts{
    "%s match ip6 dst %s",
    "%s match ip6 src %s",
    "%s match ip6 src %s ",
    "%s match ip6 dport %d 0xffff ",
    "%s match ip6 sport %d 0xffff ",
    "%s match ip6 sport %d 0xffff",
    "%s match ip6 src %s police rate %dkbit burst %dk drop flowid :1 \n"};
const clause_texts &texts_of(const u32_place &p) {
  return p.protocol == ip_protocol::ipv6 ? ip6_texts : ip_texts;
}

// The hashed layout's tables and links, written out like its filters.
constexpr const char *table_format =
    "    $TC filter add dev %s protocol %s parent %s prio %u handle %x: u32 divisor %u\n";
constexpr const char *link_format =
    "    $TC filter add dev %s protocol %s parent %s prio %u handle %x:%x:%x u32%s match %s "
    "hashkey mask %s at %u link %x:\n";

// The start of a filter command of one list (one tree's HTB root or the
// ingress qdisc) up to its first match, kept as text while the place
// stays the same kind.
class u32_start {
 public:
  u32_start(const char *first_prio_text, target_tree tree, bool ingress)
      : first_prio_text_(first_prio_text), variable_(variable_of(tree)), ingress_(ingress) {}
  // The ingress list is clsact's (with shards).
  void clsact() { clsact_ = true; }
  const char *text(const u32_place &p) {
    const bool ipv6 = p.protocol == ip_protocol::ipv6;
    const bool first_list = ingress_ || p.qdisc == 1;
    if (p.prio == 1 && !placed(p) && !ipv6 && first_list) return first_prio_text_;
    if (!placed(p) && p.prio == prio_ && ipv6 == ipv6_ && p.qdisc == qdisc_) return text_.c_str();
    prio_ = placed(p) ? 0 : p.prio;
    ipv6_ = ipv6;
    qdisc_ = p.qdisc;
    char text[160];
    const int n =
        std::snprintf(text, sizeof text, u32_start_format, variable_, u32_protocol(p.protocol),
                      u32_parent_text(ingress_, clsact_, p.qdisc).text, p.prio);
    const place_text at(p);
    std::snprintf(text + n, sizeof text - n, "%s%s%s", at.handle, u32_text, at.ht);
    text_ = text;
    return text_.c_str();
  }

 private:
  const char *const first_prio_text_;
  const char *const variable_;
  const bool ingress_;
  bool clsact_ = false;
  unsigned int prio_ = 0;
  unsigned int qdisc_ = 1;
  bool ipv6_ = false;
  std::string text_;
};

class script_renderer final : public plan_sink {
 public:
  explicit script_renderer(FILE *out) : out_(out) {}

  // The start of the script, before the first step.
  void prelude(const char *dev, const char *ifb, bool clsact) {
    out_.print(variables_format, dev, clsact ? "ffff:fff2" : "ffff:");
    if (ifb) out_.print(ifb_variables_format, ifb);
    out_.print(prelude_end_text);
  }

  // There is no default case: a new enumerator without a case here would print nothing. The same
  // holds for the qdisc and class steps.
  void step(const progress_step &s) override {
    switch (s.point) {
      case progress::deleting_old:
        out_.print(deleting_old_text);
        break;
      case progress::adding_root_qdisc:
        out_.print(adding_root_qdisc_text);
        break;
      case progress::adding_root_class:
        out_.print(adding_root_class_text);
        break;
      case progress::adding_default:
        out_.print(adding_default_text);
        break;
      case progress::default_done:
        out_.print(default_done_text);
        break;
      case progress::class_opened:
        out_.print(class_heading_format, s.name, s.que);
        break;
      case progress::client_opened:
        out_.print(client_heading_format, s.name);
        break;
      case progress::class_closed:
        out_.print(class_end_text);
        break;
    }
  }

  void step(const qdisc_step &s) override {
    const char *dev = variable_of(s.tree);
    switch (s.op) {
      case qdisc_op::delete_root:
        out_.print(delete_root_format, dev);
        break;
      case qdisc_op::delete_ingress:
        out_.print(delete_ingress_format, dev);
        break;
      case qdisc_op::add_ingress:
        out_.print(add_ingress_format, dev);
        break;
      case qdisc_op::add_htb_root:
        out_.print(add_htb_root_format, dev, s.minor);
        break;
      case qdisc_op::add_leaf:
        out_.print(s.default_leaf ? default_leaf_format : leaf_format, dev, s.major, s.minor,
                   s.minor, s.que);
        break;
      case qdisc_op::delete_clsact:
        out_.print(delete_clsact_format, dev);
        break;
      case qdisc_op::add_clsact:
        clsact_ = true;
        police_.clsact();
        out_.print(add_clsact_format, dev);
        break;
      case qdisc_op::add_mq_root:
        out_.print(add_mq_root_format, dev);
        break;
      case qdisc_op::add_shard_htb:
        out_.print(add_shard_format, dev, s.shard + 1, s.major, s.minor);
        break;
      case qdisc_op::add_steering:
        out_.print(add_steering_format, dev, s.pin);
        break;
    }
  }

  void step(const class_step &s) override {
    const char *dev = variable_of(s.tree);
    switch (s.kind) {
      case class_kind::root:
        out_.print(root_class_format, dev, s.major, s.major, s.rate, s.ceil, s.burst);
        break;
      case class_kind::default_class:
        out_.print(s.change ? default_class_change_format : default_class_format, dev, s.major,
                   s.major, s.minor, s.rate, s.ceil, s.burst);
        break;
      case class_kind::configured:
        out_.print(class_format, dev, s.major, s.major, s.minor, s.rate, s.ceil, s.burst, s.prio);
        break;
      case class_kind::client:
        if (s.tree == target_tree::ifb)
          out_.print(ifb_client_format, dev, s.minor, s.rate, s.ceil, s.burst);
        else
          out_.print(client_format, dev, s.major, s.parent_minor, s.major, s.minor, s.rate, s.ceil,
                     s.burst, s.prio);
        break;
    }
  }

  void step(const filter_step &f) override {
    u32_start &start = f.tree == target_tree::ifb ? ifb_filters_ : filters_;
    write_clauses(out_, f, texts_of(f.place), start.text(f.place));
    out_.print(f.rule == filter_rule::source_only ? end_with_blank_format : end_format,
               f.place.qdisc, f.flowid_minor);
  }

  void step(const police_step &p) override {
    out_.print(texts_of(p.place).police, police_.text(p.place), p.address, p.rate_kbit, p.burst);
  }

  void step(const u32_table_step &t) override {
    out_.print(table_format, variable_of(t.tree), u32_protocol(t.protocol),
               u32_parent_text(t.ingress, clsact_, t.qdisc).text, t.prio, t.table, t.divisor);
  }

  void step(const u32_link_step &l) override {
    const link_text text(l);
    out_.print(link_format, variable_of(l.tree), u32_protocol(l.place.protocol),
               u32_parent_text(l.ingress, clsact_, l.place.qdisc).text, l.place.prio, l.place.table,
               l.place.bucket, l.place.node, text.ht, text.match, text.mask, l.hash_offset,
               l.target);
  }

  void step(const upload_step &s) override {
    switch (s.op) {
      case upload_op::check_device:
        out_.print(check_device_format, upload_device_mark);
        break;
      case upload_op::delete_device:
        out_.print(delete_device_text);
        break;
      case upload_op::add_device:
        out_.print(add_device_format, upload_device_mark);
        break;
      case upload_op::redirect:
        out_.print(redirect_text);
        break;
      case upload_op::redirect6:
        out_.print(redirect6_format, u32_parent_text(true, clsact_, 1).text, s.place.prio,
                   place_text(s.place).handle);
        break;
    }
  }

 private:
  line_writer out_;
  u32_start filters_{filter_start_text, target_tree::device, false};
  u32_start police_{police_start_text, target_tree::device, true};
  u32_start ifb_filters_{ifb_filter_start_text, target_tree::ifb, false};
  bool clsact_ = false;
};

}  // namespace

void write_script_prelude(FILE *out, const char *dev, bool upload_ifb, bool shards) {
  script_renderer renderer(out);
  renderer.prelude(dev, upload_ifb ? upload_device_name(dev).value().c_str() : nullptr, shards);
}

// The caller owns the renderer and must destroy it before closing `out`, since text may still be
// held back until then.
std::unique_ptr<plan_sink> make_script_renderer(FILE *out) {
  return std::make_unique<script_renderer>(out);
}
