#include "batch.h"

#include <string>

#include "format.h"
#include "hash_text.h"
#include "line_writer.h"
#include "match_clauses.h"
#include "upload_ifb.h"
#include "upload_plan.h"

// The lines are pinned by the golden batch files in tests/data/bandgen
// (office.batch, fragment_src.batch, the upload_*.batch files) and the
// update tests. tc splits batch lines at white space, so the blanks inside
// a filter line do no harm; a line ends without one. A step names its
// tree: the line names the device or its IFB device. The verb of a class
// line and of a filter's start is "add", or the update's "change" and
// "replace".
namespace {

constexpr const char *delete_root_format = "qdisc del dev %s root\n";
constexpr const char *delete_ingress_format = "qdisc del dev %s ingress\n";
constexpr const char *delete_clsact_format = "qdisc del dev %s clsact\n";
constexpr const char *add_ingress_format = "qdisc add dev %s handle ffff: ingress\n";
constexpr const char *add_htb_root_format = "qdisc add dev %s root handle 1: htb default %x\n";
constexpr const char *leaf_format = "qdisc add dev %s parent %x:0x%x handle 0x%x: %s\n";
constexpr const char *leaf_delete_format = "qdisc del dev %s parent %x:0x%x handle 0x%x:\n";
// With shards (see script.cc).
constexpr const char *add_clsact_format = "qdisc add dev %s handle ffff: clsact\n";
constexpr const char *add_mq_root_format = "qdisc add dev %s root handle 1: mq\n";
constexpr const char *add_shard_format = "qdisc add dev %s parent 1:%x handle %x: htb default %x\n";
constexpr const char *add_steering_format =
    "filter add dev %s egress prio 1 handle 1 bpf object-pinned %s direct-action\n";

constexpr const char *root_class_format =
    "class %s dev %s parent %x: classid %x:1 htb rate %ukbps ceil %ukbps burst %dk quantum "
    "1536\n";
constexpr const char *default_class_format =
    "class %s dev %s parent %x:1 classid %x:0x%x htb rate %dkbps ceil %dkbps burst %dk quantum "
    "1536\n";
constexpr const char *class_format =
    "class %s dev %s parent %x:1 classid %x:0x%x htb rate %dkbps ceil %dkbps burst %dk prio %d "
    "quantum 1536\n";
constexpr const char *client_format =
    "class %s dev %s parent %x:0x%x classid %x:0x%x htb rate %dkbps ceil %dkbps burst %dk prio "
    "%d quantum 1536\n";
// A client's class on the IFB: its rates in kbit/s, no priority.
constexpr const char *ifb_client_format =
    "class %s dev %s parent 1:1 classid 1:0x%x htb rate %dkbit ceil %dkbit burst %dk quantum "
    "1536\n";
// With --upload-classes: the class of the file on the IFB (with the same
// words as a client's there) and a client's class below it.
constexpr const char *ifb_class_format = ifb_client_format;
constexpr const char *ifb_client_in_class_format =
    "class %s dev %s parent 1:0x%x classid 1:0x%x htb rate %dkbit ceil %dkbit burst %dk quantum "
    "1536\n";
constexpr const char *class_delete_format = "class del dev %s classid %x:0x%x\n";

// Every u32 line up to its handle, then " u32", then (when the node is in
// a hash table) its table; a node is deleted by the start up to " u32".
constexpr const char *u32_start_format = "filter %s dev %s protocol %s parent %s prio %u";
constexpr const char *u32_text = " u32";
constexpr const char *node_delete_format = "%s\n";

constexpr const char *dst_clause = "%s match ip dst %s";
constexpr const char *src_clause = "%s match ip src %s";
constexpr const char *dport_clause = "%s match ip dport %d 0xffff ";
constexpr const char *sport_clause = "%s match ip sport %d 0xffff ";
constexpr const char *short_sport_clause = "%s match ip sport %d 0xffff";
constexpr const char *end_format = " flowid %x:0x%x\n";
constexpr const char *police_format =
    "%s match ip src %s police rate %dkbit burst %dk drop flowid :1\n";

// The texts are matched to the members by position. Swapping two that take the same conversions
// would still compile and write wrong filters.
constexpr clause_texts ip_texts{dst_clause,   src_clause,         src_clause,   dport_clause,
                                sport_clause, short_sport_clause, police_format};
constexpr clause_texts ip6_texts{
    "%s match ip6 dst %s",
    "%s match ip6 src %s",
    "%s match ip6 src %s",
    "%s match ip6 dport %d 0xffff ",
    "%s match ip6 sport %d 0xffff ",
    "%s match ip6 sport %d 0xffff",
    "%s match ip6 src %s police rate %dkbit burst %dk drop flowid :1\n"};
// Any protocol other than ipv6 gets the IPv4 texts.
const clause_texts &texts_of(const u32_place &p) {
  return p.protocol == ip_protocol::ipv6 ? ip6_texts : ip_texts;
}

// The hashed layout's tables and links.
constexpr const char *table_format =
    "filter add dev %s protocol %s parent %s prio %u handle %x: u32 divisor %u\n";
constexpr const char *table_delete_format =
    "filter del dev %s protocol %s parent %s prio %u handle %x: u32\n";
constexpr const char *link_format =
    "filter add dev %s protocol %s parent %s prio %u handle %x:%x:%x u32%s match %s hashkey mask "
    "%s at %u link %x:\n";
constexpr const char *flush_format = "filter del dev %s parent %s\n";

// The IFB device itself, which tc can neither remove nor make: its tree
// goes with its root qdisc. tc takes "#" to the end of a line as a comment.
// The device is made with bandshape's mark, as the script makes it.
constexpr const char *upload_prelude_format =
    "# Upload shaping on %s, which must exist and be up before tc reads this file:\n"
    "#   ip link add dev %s type ifb && ip link set dev %s alias %s up\n";
constexpr const char *redirect_format =
    "filter add dev %s protocol ip parent %s prio 1%s u32 match u32 0 0 action mirred egress "
    "redirect dev %s\n";
constexpr const char *redirect6_format =
    "filter add dev %s protocol ipv6 parent %s prio %u%s u32 match u32 0 0 action mirred "
    "egress redirect dev %s\n";

constexpr const char *add_verb = "add";
constexpr const char *change_verb = "change";
constexpr const char *replace_verb = "replace";
constexpr const char *delete_verb = "del";

// A u32 line's start, up to " u32" and (`with_ht`) the table after it.
std::string u32_start(const char *verb, const char *dev, bool ingress, bool clsact,
                      const u32_place &p, bool with_ht) {
  char text[200];
  const int n =
      std::snprintf(text, sizeof text, u32_start_format, verb, dev, u32_protocol(p.protocol),
                    u32_parent_text(ingress, clsact, p.qdisc).text, p.prio);
  const place_text at(p);
  std::snprintf(text + n, sizeof text - n, "%s%s%s", at.handle, u32_text, with_ht ? at.ht : "");
  return text;
}

// The start of the filter commands of one list up to the first match,
// kept as text while the place stays the same.
class filter_start {
 public:
  filter_start(const char *dev, bool ingress) : dev_(dev), ingress_(ingress) {}
  const char *text(const u32_place &p, bool clsact) {
    const bool same = p.prio == last_.prio && p.table == last_.table && p.bucket == last_.bucket &&
                      p.node == last_.node && p.ht_table == last_.ht_table &&
                      p.ht_bucket == last_.ht_bucket && p.protocol == last_.protocol &&
                      p.qdisc == last_.qdisc;
    if (same && !text_.empty()) return text_.c_str();
    last_ = p;
    text_ = u32_start(add_verb, dev_, ingress_, clsact, p, true);
    return text_.c_str();
  }

 private:
  const char *const dev_;
  const bool ingress_;
  u32_place last_;
  std::string text_;
};

}  // namespace

struct batch_writer::lines {
  lines(FILE *out, const char *dev)
      : out(out), dev(dev), ifb(upload_device_name(dev).value_or("")) {}

  line_writer out;
  const char *const dev;
  const std::string ifb;
  filter_start filters{dev, false};
  filter_start police{dev, true};
  filter_start ifb_filters{ifb.c_str(), false};
  // The ingress list is clsact's (with shards).
  bool clsact = false;
  const char *ingress_parent() const { return clsact ? "ffff:fff2" : u32_parent(true); }

  const char *name(target_tree t) const { return t == target_tree::ifb ? ifb.c_str() : dev; }

  void klass(const char *verb, const class_step &s) {
    const char *on = name(s.tree);
    switch (s.kind) {
      case class_kind::root:
        out.print(root_class_format, verb, on, s.major, s.major, s.rate, s.ceil, s.burst);
        break;
      case class_kind::default_class:
        out.print(default_class_format, verb, on, s.major, s.major, s.minor, s.rate, s.ceil,
                  s.burst);
        break;
      case class_kind::configured:
        out.print(class_format, verb, on, s.major, s.major, s.minor, s.rate, s.ceil, s.burst,
                  s.prio);
        break;
      case class_kind::upload_class:
        out.print(ifb_class_format, verb, on, s.minor, s.rate, s.ceil, s.burst);
        break;
      case class_kind::client:
        if (s.tree == target_tree::ifb && s.parent_minor != 1)
          out.print(ifb_client_in_class_format, verb, on, s.parent_minor, s.minor, s.rate, s.ceil,
                    s.burst);
        else if (s.tree == target_tree::ifb)
          out.print(ifb_client_format, verb, on, s.minor, s.rate, s.ceil, s.burst);
        else
          out.print(client_format, verb, on, s.major, s.parent_minor, s.major, s.minor, s.rate,
                    s.ceil, s.burst, s.prio);
        break;
    }
  }

  void filter(const char *start, const filter_step &f) {
    write_clauses(out, f, texts_of(f.place), start);
    out.print(end_format, f.place.qdisc, f.flowid_minor);
  }
};

batch_writer::batch_writer(FILE *out, const char *dev)
    : lines_(std::make_unique<lines>(out, dev)) {}

batch_writer::~batch_writer() = default;

void batch_writer::upload_prelude() {
  const std::string &ifb = lines_->ifb;
  lines_->out.print(upload_prelude_format, ifb, ifb, ifb, upload_device_mark);
}

void batch_writer::step(const progress_step &) {}

void batch_writer::step(const qdisc_step &s) {
  const char *on = lines_->name(s.tree);
  line_writer &out = lines_->out;
  switch (s.op) {
    case qdisc_op::delete_root:
      out.print(delete_root_format, on);
      break;
    case qdisc_op::delete_ingress:
      out.print(delete_ingress_format, on);
      break;
    case qdisc_op::add_ingress:
      out.print(add_ingress_format, on);
      break;
    case qdisc_op::add_htb_root:
      out.print(add_htb_root_format, on, s.minor);
      break;
    case qdisc_op::add_leaf:
      out.print(leaf_format, on, s.major, s.minor, s.minor, s.que);
      break;
    case qdisc_op::delete_clsact:
      out.print(delete_clsact_format, on);
      break;
    case qdisc_op::add_clsact:
      lines_->clsact = true;
      out.print(add_clsact_format, on);
      break;
    case qdisc_op::add_mq_root:
      out.print(add_mq_root_format, on);
      break;
    case qdisc_op::add_shard_htb:
      out.print(add_shard_format, on, s.shard + 1, s.major, s.minor);
      break;
    case qdisc_op::add_steering:
      out.print(add_steering_format, on, s.pin);
      break;
  }
}

void batch_writer::step(const class_step &s) {
  lines_->klass(s.change ? change_verb : add_verb, s);
}

void batch_writer::step(const filter_step &f) {
  filter_start &start = f.tree == target_tree::ifb ? lines_->ifb_filters : lines_->filters;
  lines_->filter(start.text(f.place, false), f);
}

void batch_writer::step(const police_step &p) {
  lines_->out.print(texts_of(p.place).police, lines_->police.text(p.place, lines_->clsact),
                    p.address, p.rate_kbit, p.burst);
}

void batch_writer::step(const u32_table_step &t) {
  lines_->out.print(table_format, lines_->name(t.tree), u32_protocol(t.protocol),
                    u32_parent_text(t.ingress, lines_->clsact, t.qdisc).text, t.prio, t.table,
                    t.divisor);
}

void batch_writer::step(const u32_link_step &l) {
  const link_text text(l);
  lines_->out.print(link_format, lines_->name(l.tree), u32_protocol(l.place.protocol),
                    u32_parent_text(l.ingress, lines_->clsact, l.place.qdisc).text, l.place.prio,
                    l.place.table, l.place.bucket, l.place.node, text.ht, text.match, text.mask,
                    l.hash_offset, l.target);
}

void batch_writer::step(const upload_step &s) {
  line_writer &out = lines_->out;
  const char *ifb = lines_->ifb.c_str();
  switch (s.op) {
    case upload_op::check_device:
      // tc cannot look at a device: whoever applies the batch does.
      break;
    case upload_op::delete_device:
      // The device itself stays: tc can neither remove nor make one.
      out.print(delete_root_format, ifb);
      break;
    case upload_op::add_device:
      break;
    case upload_op::redirect:
      out.print(redirect_format, lines_->dev, lines_->ingress_parent(), place_text(s.place).handle,
                ifb);
      break;
    case upload_op::redirect6:
      out.print(redirect6_format, lines_->dev, lines_->ingress_parent(), s.place.prio,
                place_text(s.place).handle, ifb);
      break;
  }
}

void batch_writer::change(const class_step &s) { lines_->klass(change_verb, s); }

void batch_writer::delete_class(target_tree tree, unsigned int minor, unsigned int major) {
  lines_->out.print(class_delete_format, lines_->name(tree), major, minor);
}

void batch_writer::delete_leaf(target_tree tree, unsigned int minor, unsigned int major) {
  lines_->out.print(leaf_delete_format, lines_->name(tree), major, minor, minor);
}

void batch_writer::replace(const filter_step &f) {
  lines_->filter(u32_start(replace_verb, lines_->name(f.tree), false, false, f.place, true).c_str(),
                 f);
}

void batch_writer::delete_node(target_tree tree, bool ingress, const u32_place &p) {
  lines_->out.print(node_delete_format,
                    u32_start(delete_verb, lines_->name(tree), ingress, lines_->clsact, p, false));
}

void batch_writer::delete_table(const u32_table_step &t) {
  lines_->out.print(table_delete_format, lines_->name(t.tree), u32_protocol(t.protocol),
                    u32_parent_text(t.ingress, lines_->clsact, t.qdisc).text, t.prio, t.table);
}

void batch_writer::flush(target_tree tree, bool ingress, unsigned int major) {
  // The whole list of a qdisc: tc names the HTB by its handle here.
  const std::string htb = format("%x:", major);
  lines_->out.print(flush_format, lines_->name(tree),
                    ingress ? (lines_->clsact ? "ffff:fff2" : "ffff:") : htb.c_str());
}

void batch_writer::use_clsact() { lines_->clsact = true; }

std::unique_ptr<plan_sink> make_batch_renderer(FILE *out, const char *dev) {
  return std::make_unique<batch_writer>(out, dev);
}
