/*
 * Turns plan steps into lines for tc's batch mode. write_any_batch counts the filters, picks the
 * order of the plan and hands a batch_renderer to write_plan; each step overload then fills one
 * printf format and sends it to the shared line_writer. Filter and police lines take their opening
 * words from a filter_start cache and their match clauses from the texts of the address family.
 * With uploads shaped on the IFB device, the prelude has to be written before the plan.
 */
#include "batch.h"

#include <string>

#include "hash_text.h"
#include "line_writer.h"
#include "match_clauses.h"
#include "plan.h"
#include "upload_ifb.h"

// The lines are pinned by the golden batch files in tests/data/bandgen
// (office.batch, fragment_src.batch). tc splits batch lines at white space,
// so the blanks inside a filter line do no harm; a line ends without one.
namespace {

constexpr const char *delete_root_format = "qdisc del dev %s root\n";
constexpr const char *delete_ingress_format = "qdisc del dev %s ingress\n";
constexpr const char *add_ingress_format = "qdisc add dev %s handle ffff: ingress\n";
// HTB reads its default minor as hexadecimal, so minor 32 is printed as 20 and means the class
// added as 1:0x20.
constexpr const char *add_htb_root_format = "qdisc add dev %s root handle 1: htb default %x\n";
// The minor fills two places: class 1:0x1a gets a leaf qdisc with handle 0x1a:, so leaf handles
// are unique as long as class minors are.
constexpr const char *leaf_format = "qdisc add dev %s parent 1:0x%x handle 0x%x: %s\n";

// Rate and ceil are printed with %u here, since a root argument such as -8 is held as 4294967288;
// the other class formats print theirs with %d.
constexpr const char *root_class_format =
    "class add dev %s parent 1: classid 1:1 htb rate %ukbps ceil %ukbps burst %dk quantum "
    "1536\n";
constexpr const char *default_class_format =
    "class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk quantum "
    "1536\n";
constexpr const char *class_format =
    "class add dev %s parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk prio %d "
    "quantum 1536\n";
constexpr const char *client_format =
    "class add dev %s parent 1:0x%x classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk prio "
    "%d quantum 1536\n";

// Parent 1:0 is the HTB root qdisc added with handle 1:, and parent ffff: is the ingress qdisc, so
// the plain and the police formats must keep to the handles used above.
constexpr const char *filter_start_format = "filter add dev %s protocol ip parent 1:0 prio %u";
constexpr const char *police_start_format = "filter add dev %s protocol ip parent ffff: prio %u";
constexpr const char *filter6_start_format = "filter add dev %s protocol ipv6 parent 1:0 prio %u";
constexpr const char *police6_start_format = "filter add dev %s protocol ipv6 parent ffff: prio %u";
constexpr const char *u32_text = " u32";

constexpr const char *dst_clause = "%s match ip dst %s";
constexpr const char *src_clause = "%s match ip src %s";
// The mask 0xffff compares all 16 bits, so a clause matches exactly one port.
constexpr const char *dport_clause = "%s match ip dport %d 0xffff ";
constexpr const char *sport_clause = "%s match ip sport %d 0xffff ";
constexpr const char *short_sport_clause = "%s match ip sport %d 0xffff";
constexpr const char *end_format = " flowid 1:0x%x\n";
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

// The start of a filter command of one list up to its first match, kept
// as text while the place stays the same.
// The hashed layout's tables and links.
constexpr const char *table_format =
    "filter add dev %s protocol %s parent %s prio %u handle %x: u32 divisor %u\n";
constexpr const char *link_format =
    "filter add dev %s protocol %s parent %s prio %u handle %x:%x:%x u32%s match %s hashkey mask "
    "%s at %u link %x:\n";

// Each list needs its own instance, because the formats differ and only the last place is
// remembered. The pointer text() returns holds until the next call with another place.
class filter_start {
 public:
  filter_start(const char *format, const char *format6, const char *dev)
      : format_(format), format6_(format6), dev_(dev) {}
  const char *text(const u32_place &p) {
    // Every field of the place that can change the text has to be compared here; one left out
    // would give a filter the start of the place before it.
    const bool same = p.prio == last_.prio && p.table == last_.table && p.bucket == last_.bucket &&
                      p.node == last_.node && p.ht_table == last_.ht_table &&
                      p.ht_bucket == last_.ht_bucket && p.protocol == last_.protocol;
    // text_ is empty before the first call, so a first place that equals the default last_ is
    // still rendered.
    if (same && !text_.empty()) return text_.c_str();
    last_ = p;
    char text[200];
    // n is also the offset of the second part, so the first part must stay shorter than the
    // buffer. The fixed words, a prio of at most 10 digits and a device name of at most 15 bytes
    // stay well below 200.
    const int n = std::snprintf(text, sizeof text,
                                p.protocol == ip_protocol::ipv6 ? format6_ : format_, dev_, p.prio);
    const place_text at(p);
    std::snprintf(text + n, sizeof text - n, "%s%s%s", at.handle, u32_text, at.ht);
    text_ = text;
    return text_.c_str();
  }

 private:
  const char *const format_;
  const char *const format6_;
  const char *const dev_;
  u32_place last_;
  std::string text_;
};

class batch_renderer final : public plan_sink {
 public:
  // ifb_ is left empty when upload_device_name finds no name for dev. That must not stop the plain
  // batch form, which is built through the same constructor.
  batch_renderer(FILE *out, const char *dev)
      : out_(out),
        dev_(dev),
        filters_(filter_start_format, filter6_start_format, dev),
        police_(police_start_format, police6_start_format, dev),
        ifb_(upload_device_name(dev).value_or("")) {}

  void upload_prelude() { write_upload_batch_prelude(out_, ifb_); }

  // Progress steps leave no line, as a batch holds tc commands only.
  void step(const progress_step &) override {}

  void step(const qdisc_step &s) override {
    switch (s.op) {
      case qdisc_op::delete_root:
        out_.print(delete_root_format, dev_);
        break;
      case qdisc_op::delete_ingress:
        out_.print(delete_ingress_format, dev_);
        break;
      case qdisc_op::add_ingress:
        out_.print(add_ingress_format, dev_);
        break;
      case qdisc_op::add_htb_root:
        out_.print(add_htb_root_format, dev_, s.minor);
        break;
      case qdisc_op::add_leaf:
        out_.print(leaf_format, dev_, s.minor, s.minor, s.que);
        break;
    }
  }

  void step(const class_step &s) override {
    switch (s.kind) {
      case class_kind::root:
        out_.print(root_class_format, dev_, s.rate, s.ceil, s.burst);
        break;
      case class_kind::default_class:
        out_.print(default_class_format, dev_, s.minor, s.rate, s.ceil, s.burst);
        break;
      case class_kind::configured:
        out_.print(class_format, dev_, s.minor, s.rate, s.ceil, s.burst, s.prio);
        break;
      // A client hangs below the class named by parent_minor, while configured classes hang
      // directly below 1:1.
      case class_kind::client:
        out_.print(client_format, dev_, s.parent_minor, s.minor, s.rate, s.ceil, s.burst, s.prio);
        break;
    }
  }

  void step(const filter_step &f) override {
    // The clauses leave the line open; end_format adds the class and the newline, so it has to
    // come last.
    write_clauses(out_, f, texts_of(f.place), filters_.text(f.place));
    out_.print(end_format, f.flowid_minor);
  }

  void step(const police_step &p) override {
    // The cached start fills the first %s of the police text. Keeping it apart from filters_ lets
    // police and filter steps alternate without rebuilding either start.
    out_.print(texts_of(p.place).police, police_.text(p.place), p.address, p.rate_kbit, p.burst);
  }

  void step(const u32_table_step &t) override {
    out_.print(table_format, dev_, u32_protocol(t.protocol), u32_parent(t.ingress), t.prio, t.table,
               t.divisor);
  }

  void step(const u32_link_step &l) override {
    // The rendered parts are kept in a named local so that they live until print has used them.
    const link_text text(l);
    out_.print(link_format, dev_, u32_protocol(l.place.protocol), u32_parent(l.ingress),
               l.place.prio, l.place.table, l.place.bucket, l.place.node, text.ht, text.match,
               text.mask, l.hash_offset, l.target);
  }

  void step(const upload_step &s) override { render_upload_batch(out_, dev_, ifb_, s); }

 private:
  line_writer out_;
  // Only the pointer is kept, here and in both filter_start members, so the caller's string must
  // outlive the renderer.
  const char *const dev_;
  filter_start filters_;
  filter_start police_;
  const std::string ifb_;
};

}  // namespace

std::unique_ptr<plan_sink> make_batch_renderer(FILE *out, const char *dev) {
  return std::make_unique<batch_renderer>(out, dev);
}

namespace {

unsigned int write_any_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                             unsigned int root_class_limit, bool upload_ifb) {
  // Past one block of filters the kernel's work dominates: every class it
  // adds is bound to all the filters already there, so the classes go
  // first. Up to one block the lines keep the script's order.
  const filter_counts counts = count_filters(filters_per_prio);
  // Both lists must fit: 2,048 filters with 2,048 police rules keep the script's order, but 2,049
  // police rules put the tree first even with ten filters.
  const bool one_block = counts.filters <= filters_per_prio && counts.police <= filters_per_prio;
  // The renderer is destroyed on return, and by then its lines have reached out.
  batch_renderer renderer(out, dev);
  if (upload_ifb) renderer.upload_prelude();
  write_plan(renderer, {root_class_rate, root_class_limit,
                        one_block ? plan_order::client_by_client : plan_order::tree_then_filters,
                        upload_ifb});
  return 0;
}

}  // namespace

unsigned int write_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                         unsigned int root_class_limit) {
  return write_any_batch(out, dev, root_class_rate, root_class_limit, false);
}

unsigned int write_upload_ifb_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                                    unsigned int root_class_limit) {
  return write_any_batch(out, dev, root_class_rate, root_class_limit, true);
}
