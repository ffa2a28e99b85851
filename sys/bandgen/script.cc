/*
 * Turns the steps of a shaping plan into the text of a shell script. An entry point builds a
 * script_renderer, prints the script's head through it, then passes it to write_plan, which drives
 * the step overloads; each picks a format by the step's kind and fills in its numbers. All output
 * goes through one line_writer, so the script runs its commands in the order of the calls. Between
 * steps the renderer keeps only the two u32_start members, which remember the last filter and
 * police command starts.
 */
#include "script.h"

#include <string>

#include "hash_text.h"
#include "line_writer.h"
#include "match_clauses.h"
#include "plan.h"
#include "upload_ifb.h"

// Every byte below is pinned by the golden scripts in tests/data/bandgen
// (office.sh and the fragment_*.sh files), odd blanks included: the blank
// after some line feeds indents the next line, and the client heading's
// carriage return and blanks let each progress message overwrite the
// previous one.
namespace {

// DEV has to be assigned above U32 and U32u: inside double quotes the shell expands $DEV at the
// assignment, not at the later use. Both variables fix prio 1, so they can serve no other
// priority.
constexpr const char *variables_format =
    "#!/bin/sh\n"
    "\n"
    "\n"
    "DEV=%s\n"
    "TC=/sbin/tc\n"
    "U32=\"filter add dev $DEV protocol ip parent 1:0 prio 1 u32\"\n"
    "U32u=\"filter add dev $DEV protocol ip parent ffff: prio 1 u32\"\n";
constexpr const char *prelude_end_text = "\n\n";

}  // namespace

void write_script_variables(line_writer &out, const char *dev) { out.print(variables_format, dev); }

namespace {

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

constexpr const char *delete_root_text = "$TC qdisc del dev $DEV root >/dev/null 2>&1\n";
constexpr const char *delete_ingress_text = "$TC qdisc del dev $DEV ingress  >/dev/null 2>&1\n";
constexpr const char *add_ingress_text =
    "$TC qdisc add dev $DEV handle ffff: ingress;  >/dev/null 2>&1\n";
// tc reads the default minor as hexadecimal even without 0x: minor 16 prints as 10 and means class
// 1:0x10.
constexpr const char *add_htb_root_format =
    "$TC qdisc add dev $DEV root handle 1: htb default %x\n";
// The minor is printed twice because a leaf qdisc's handle repeats its class's minor: class 1:0x21
// gets qdisc 0x21:. leaf_format differs only in its indent.
constexpr const char *default_leaf_format =
    "$TC qdisc add dev $DEV parent 1:0x%x handle 0x%x: %s\n";
constexpr const char *leaf_format = "    $TC qdisc add dev $DEV parent 1:0x%x handle 0x%x: %s\n";

// In tc, kbps means kilobytes per second, so the class steps must arrive with kbit/s already
// divided by 8. Nothing is converted here.
constexpr const char *root_class_format =
    "$TC class add dev $DEV parent 1: classid 1:1 htb rate %ukbps ceil %ukbps burst %dk "
    "quantum 1536\n";
constexpr const char *default_class_format =
    "$TC class add dev $DEV parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "quantum 1536\n";
constexpr const char *class_format =
    " $TC class add dev $DEV parent 1:1 classid 1:0x%x htb rate %dkbps ceil %dkbps burst %dk "
    "prio %d quantum 1536\n";
constexpr const char *client_format =
    "   $TC class add dev $DEV parent 1:0x%x classid 1:0x%x htb rate %dkbps ceil %dkbps burst "
    "%dk prio %d quantum 1536\n";

// The first priority's filters use the header's variables; later blocks
// write the command out.
constexpr const char *filter_start_text = "    $TC ${U32}";
constexpr const char *police_start_text = "    $TC ${U32u}";
constexpr const char *filter_start_format =
    "    $TC filter add dev $DEV protocol ip parent 1:0 prio %u";
constexpr const char *police_start_format =
    "    $TC filter add dev $DEV protocol ip parent ffff: prio %u";
// IPv6 filters never use the header's variables, so an IPv4 file's
// script stays as it was.
constexpr const char *filter6_start_format =
    "    $TC filter add dev $DEV protocol ipv6 parent 1:0 prio %u";
constexpr const char *police6_start_format =
    "    $TC filter add dev $DEV protocol ipv6 parent ffff: prio %u";
constexpr const char *u32_text = " u32";

constexpr const char *dst_clause = "%s match ip dst %s";
constexpr const char *src_clause = "%s match ip src %s";
constexpr const char *src_before_port_clause = "%s match ip src %s ";
// The mask 0xffff compares all sixteen bits of the port. The closing blank and the one that opens
// end_format give two blanks before flowid.
constexpr const char *dport_clause = "%s match ip dport %d 0xffff ";
constexpr const char *sport_clause = "%s match ip sport %d 0xffff ";
constexpr const char *short_sport_clause = "%s match ip sport %d 0xffff";
constexpr const char *end_format = " flowid 1:0x%x\n";
// A source-only client's lines leave a blank that indents the next line.
constexpr const char *end_with_blank_format = " flowid 1:0x%x\n ";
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

// Builds the start in two writes: the second begins at n, over the first one's terminator. The
// handle follows the priority directly and the table follows u32 directly, so either text must
// bring its own leading blank when it is not empty. $DEV stays unexpanded, so the device name's
// length does not count towards the buffer.
std::string u32_command_start(const char *prio_format, const u32_place &p) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, prio_format, p.prio);
  const place_text at(p);
  std::snprintf(text + n, sizeof text - n, "%s%s%s", at.handle, u32_text, at.ht);
  return text;
}

// The hashed layout's tables and links, written out like its filters.
constexpr const char *table_format =
    "    $TC filter add dev $DEV protocol %s parent %s prio %u handle %x: u32 divisor %u\n";
// Table, bucket and node are printed in hexadecimal, the offset in decimal. The %s right after u32
// brings its own blank, as in u32_command_start.
constexpr const char *link_format =
    "    $TC filter add dev $DEV protocol %s parent %s prio %u handle %x:%x:%x u32%s match %s "
    "hashkey mask %s at %u link %x:\n";

// The start of a filter command of one list up to its first match, kept
// as text while the place stays the same kind.
class u32_start {
 public:
  u32_start(const char *first_prio_text, const char *prio_format, const char *prio6_format)
      : first_prio_text_(first_prio_text), prio_format_(prio_format), prio6_format_(prio6_format) {}
  // Unplaced IPv4 nodes of priority 1 get the fixed text and leave the kept one alone. Otherwise
  // the text is rebuilt unless the node is unplaced and has the priority and family of the last
  // build: two IPv4 nodes of priority 2 in a row format it once. The pointer may refer to text_,
  // so use it before the next call.
  const char *text(const u32_place &p) {
    const bool ipv6 = p.protocol == ip_protocol::ipv6;
    if (p.prio == 1 && !placed(p) && !ipv6) return first_prio_text_;
    if (!placed(p) && p.prio == prio_ && ipv6 == ipv6_) return text_.c_str();
    // A placed node's text holds its own handle and table, so it must not serve the next node; 0
    // marks it as not reusable.
    prio_ = placed(p) ? 0 : p.prio;
    ipv6_ = ipv6;
    text_ = u32_command_start(ipv6 ? prio6_format_ : prio_format_, p);
    return text_.c_str();
  }

 private:
  const char *const first_prio_text_;
  const char *const prio_format_;
  const char *const prio6_format_;
  // Since 0 means that nothing is kept, unplaced nodes must have priorities from 1 up.
  unsigned int prio_ = 0;
  bool ipv6_ = false;
  std::string text_;
};

class script_renderer final : public plan_sink {
 public:
  explicit script_renderer(FILE *out) : out_(out) {}

  // The start of the script, before the first step.
  void prelude(const char *dev) {
    write_script_variables(out_, dev);
    out_.print(prelude_end_text);
  }
  void upload_prelude(const char *dev, const std::string &ifb) {
    write_upload_script_prelude(out_, dev, ifb);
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
    switch (s.op) {
      case qdisc_op::delete_root:
        out_.print(delete_root_text);
        break;
      case qdisc_op::delete_ingress:
        out_.print(delete_ingress_text);
        break;
      case qdisc_op::add_ingress:
        out_.print(add_ingress_text);
        break;
      case qdisc_op::add_htb_root:
        out_.print(add_htb_root_format, s.minor);
        break;
      case qdisc_op::add_leaf:
        out_.print(s.default_leaf ? default_leaf_format : leaf_format, s.minor, s.minor, s.que);
        break;
    }
  }

  // The root class has fixed ids, so its line takes no minor. Just configured and client classes
  // print a priority.
  void step(const class_step &s) override {
    switch (s.kind) {
      case class_kind::root:
        out_.print(root_class_format, s.rate, s.ceil, s.burst);
        break;
      case class_kind::default_class:
        out_.print(default_class_format, s.minor, s.rate, s.ceil, s.burst);
        break;
      case class_kind::configured:
        out_.print(class_format, s.minor, s.rate, s.ceil, s.burst, s.prio);
        break;
      case class_kind::client:
        out_.print(client_format, s.parent_minor, s.minor, s.rate, s.ceil, s.burst, s.prio);
        break;
    }
  }

  // write_clauses leaves the line open after the last match; the print below adds the flowid and
  // the line feed, so nothing may be written between the two.
  void step(const filter_step &f) override {
    write_clauses(out_, f, texts_of(f.place), filters_.text(f.place));
    out_.print(f.rule == filter_rule::source_only ? end_with_blank_format : end_format,
               f.flowid_minor);
  }

  void step(const police_step &p) override {
    out_.print(texts_of(p.place).police, police_.text(p.place), p.address, p.rate_kbit, p.burst);
  }

  void step(const u32_table_step &t) override {
    out_.print(table_format, u32_protocol(t.protocol), u32_parent(t.ingress), t.prio, t.table,
               t.divisor);
  }

  void step(const u32_link_step &l) override {
    const link_text text(l);
    out_.print(link_format, u32_protocol(l.place.protocol), u32_parent(l.ingress), l.place.prio,
               l.place.table, l.place.bucket, l.place.node, text.ht, text.match, text.mask,
               l.hash_offset, l.target);
  }

  void step(const upload_step &s) override { render_upload_script(out_, s); }

 private:
  line_writer out_;
  u32_start filters_{filter_start_text, filter_start_format, filter6_start_format};
  u32_start police_{police_start_text, police_start_format, police6_start_format};
};

}  // namespace

// The renderer is destroyed on return, which pushes its text to `out` before the caller's own
// renderer writes there.
void write_script_prelude(FILE *out, const char *dev) {
  script_renderer renderer(out);
  renderer.prelude(dev);
}

// The caller owns the renderer and must destroy it before closing `out`, since text may still be
// held back until then.
std::unique_ptr<plan_sink> make_script_renderer(FILE *out) {
  return std::make_unique<script_renderer>(out);
}

namespace {

// The flag has to choose both the prelude and the plan, because the upload commands belong with
// the upload prelude. The IFB name is worked out before anything is printed, and value() needs it
// to exist.
unsigned int write_any_script(FILE *out, const char *dev, unsigned int root_class_rate,
                              unsigned int root_class_limit, bool upload_ifb) {
  script_renderer renderer(out);
  if (upload_ifb)
    renderer.upload_prelude(dev, upload_device_name(dev).value());
  else
    renderer.prelude(dev);
  write_plan(renderer,
             {root_class_rate, root_class_limit, plan_order::client_by_client, upload_ifb});
  return 0;
}

}  // namespace

unsigned int write_script(FILE *out, const char *dev, unsigned int root_class_rate,
                          unsigned int root_class_limit) {
  return write_any_script(out, dev, root_class_rate, root_class_limit, false);
}

unsigned int write_upload_ifb_script(FILE *out, const char *dev, unsigned int root_class_rate,
                                     unsigned int root_class_limit) {
  return write_any_script(out, dev, root_class_rate, root_class_limit, true);
}

unsigned int gen_script(const char *dev, unsigned int root_class_rate,
                        unsigned int root_class_limit) {
  return write_script(stdout, dev, root_class_rate, root_class_limit);
}
