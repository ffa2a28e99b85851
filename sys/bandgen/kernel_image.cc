/*
 * Walks the qdiscs, classes and filters read from a device, matches each to its counterpart in the
 * file's image by class minor or u32 handle, and adds a line of text for every mismatch it
 * reports. The walk also fills a second image: a record that produced no line gets the file's own
 * step, another gets a step built from kernel values. Filters first go through expected_of(),
 * which turns a plan step into the keys, class, link and action the kernel should show. Things the
 * file has and the walk did not meet are reported after it, so those checks rely on what the walk
 * marked as seen. The frame around a sharded tree has its own check, which builds no image.
 */
#include "kernel_image.h"

#include <linux/if_ether.h>
#include <linux/pkt_sched.h>
#include <linux/tc_act/tc_mirred.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "class_ids.h"
#include "format.h"
#include "u32_match.h"

namespace {

// The lines, each format in one place.
constexpr const char *class_missing_format = "%sclass %x:0x%x: missing";
constexpr const char *class_extra_format = "%sclass %x:0x%x: not in the file";
// The kernel's value comes first here and in the node line, while the leaf and root lines put the
// file's first. A caller must pass its arguments in the order of the format it uses.
constexpr const char *class_field_format = "%sclass %x:0x%x: %s %s in the kernel, %s in the file";
constexpr const char *leaf_missing_format = "%sqdisc 0x%x: missing";
constexpr const char *leaf_extra_format = "%sqdisc 0x%x: %s not in the file";
constexpr const char *leaf_field_format = "%sqdisc 0x%x: %s in the file, %s in the kernel";
constexpr const char *root_format = "%sqdisc %s: %s in the file, %s in the kernel";
constexpr const char *htb_format = "htb %x: default 0x%x";
constexpr const char *shard_extra_format = "%sqdisc %x: %s at %x:%x not in the file";
constexpr const char *clsact_missing_format = "%sqdisc clsact: missing";
constexpr const char *steering_missing_format =
    "%sfilter egress prio 1 handle 1: the steering program missing";
constexpr const char *ingress_missing_format = "%sqdisc ingress: missing";
constexpr const char *node_missing_format = "%sfilter %sprio %u handle %s: missing";
constexpr const char *node_extra_format = "%sfilter %sprio %u handle %s: not in the file";
constexpr const char *node_field_format =
    "%sfilter %sprio %u handle %s: %s %s in the kernel, %s in the file";
constexpr const char *list_format = "%sfilter %sprio %u: list %x: in the kernel, %x: in the file";

// What tc writes for each class: the batch and the script give every
// class this quantum.
constexpr std::uint32_t class_quantum = 1536;

// The steering filter of a sharded tree, as the plan writes it.
constexpr unsigned int steering_prio = 1;
constexpr std::uint32_t steering_handle = 1;

// The clause kinds of the plan as tc's match words of one family.
u32_match_kind match_of(match_kind k, bool ipv6) {
  switch (k) {
    case match_kind::ip_dst:
      return ipv6 ? u32_match_kind::ip6_dst : u32_match_kind::ip_dst;
    case match_kind::ip_src:
      return ipv6 ? u32_match_kind::ip6_src : u32_match_kind::ip_src;
    case match_kind::ip_dport:
      return ipv6 ? u32_match_kind::ip6_dport : u32_match_kind::ip_dport;
    case match_kind::ip_sport:
      return ipv6 ? u32_match_kind::ip6_sport : u32_match_kind::ip_sport;
    case match_kind::mark:
      break;
    case match_kind::word:
      return u32_match_kind::word;
  }
  // Reached by a mark clause, which leaves the switch through its break and has no separate kind
  // for IPv6.
  return u32_match_kind::mark;
}

// Appends one clause's keys to m and tells only whether it could be read; the error text is
// dropped. Ports and marks are passed without a mask and so get 0xffff.
bool add(u32_matches &m, u32_match_kind kind, std::string_view address, std::uint32_t value = 0,
         std::uint32_t mask = 0xffff, int at = 0) {
  std::string error;
  return add_match({kind, address, value, mask, at}, m, error);
}

// The protocol of a filter as the kernel holds it, and back.
std::uint16_t eth_of(ip_protocol p) {
  // These are host-order values, 0x0800 for IPv4, and node() compares them with the record's
  // protocol as they are.
  return p == ip_protocol::ipv6 ? ETH_P_IPV6 : p == ip_protocol::arp ? ETH_P_ARP : ETH_P_IP;
}
// Any protocol other than IPv6 and ARP becomes ip, so the result only labels a kept step. Whether
// the protocol differs is decided in node() on the raw number.
ip_protocol protocol_of(std::uint16_t eth) {
  return eth == ETH_P_IPV6  ? ip_protocol::ipv6
         : eth == ETH_P_ARP ? ip_protocol::arp
                            : ip_protocol::ip;
}

// What the kernel holds for one node of the file.
struct expected_node {
  u32_matches matches;
  bool matches_read = true;  // tc takes every clause
  // Zero means the step names no class, and node() then does not compare the kernel's flowid.
  std::uint32_t classid = 0;
  // The table linked to, 0 for none. The hash mask and offset below are compared only when this is
  // set.
  unsigned int link = 0;
  std::uint32_t hmask = 0;
  int hoff = 0;
  // Points into the step given to expected_of(), so it is valid only as long as that step is.
  const police_step *police = nullptr;
  bool redirect = false;
};

// Translates one step of the plan into what a kernel dump of it should show. Each overload of the
// visitor sets only the fields its kind of step uses; the others keep the defaults, which stand
// for "none" in the comparison.
expected_node expected_of(const u32_node &n) {
  expected_node e;
  struct visitor {
    expected_node &e;
    void operator()(const filter_step &f) const {
      const bool v6 = f.place.protocol == ip_protocol::ipv6;
      // The clauses add up in one key list. The &= still runs add() after a failure, and one
      // unreadable clause leaves matches_read false for the whole node.
      for (std::size_t i = 0; i < f.clause_count; ++i) {
        const match_clause &c = f.clauses[i];
        const bool address = c.kind == match_kind::ip_dst || c.kind == match_kind::ip_src;
        if (c.kind == match_kind::word)
          e.matches_read &= add(e.matches, u32_match_kind::word, {}, c.word, c.mask, c.at);
        else
          e.matches_read &= address ? add(e.matches, match_of(c.kind, v6), c.address)
                                    : add(e.matches, match_of(c.kind, v6), {},
                                          static_cast<std::uint32_t>(c.value));
      }
      // The major sits in the upper 16 bits: qdisc 1 with minor 0x20 gives 0x10020.
      e.classid = f.place.qdisc << 16 | f.flowid_minor;
    }
    void operator()(const police_step &p) const {
      const bool v6 = p.place.protocol == ip_protocol::ipv6;
      e.matches_read =
          add(e.matches, v6 ? u32_match_kind::ip6_src : u32_match_kind::ip_src, p.address);
      e.classid = 1;  // flowid :1
      e.police = &p;
    }
    void operator()(const u32_link_step &l) const {
      const bool v6 = l.place.protocol == ip_protocol::ipv6;
      // A link without a prefix takes every packet, which u32 expresses as a key of value 0 and
      // mask 0.
      e.matches_read = l.prefix.empty() ? add(e.matches, u32_match_kind::word, {}, 0, 0)
                                        : add(e.matches, match_of(l.field, v6), l.prefix);
      e.link = l.target;
      e.hmask = l.hash_mask;
      e.hoff = static_cast<int>(l.hash_offset);
    }
    void operator()(const upload_step &) const {
      // The redirect also matches every packet by the zero key. It sets no classid, so a flowid on
      // the kernel's node is not compared.
      e.matches_read = add(e.matches, u32_match_kind::word, {}, 0, 0);
      e.redirect = true;
    }
  };
  std::visit(visitor{e}, n);
  return e;
}

// Writes the keys in their stored order, as val/mask@offset: value 0x0a100000 with mask 0xffff0000
// at offset 16 reads 0a100000/ffff0000@16.
std::string keys_text(const std::vector<u32_key> &keys) {
  std::string text;
  for (const u32_key &k : keys)
    text += format("%s%08x/%08x@%d", text.empty() ? "" : " ", k.val, k.mask, k.off);
  return text.empty() ? "none" : text;
}

// Splits the handle again, so 0x10020 reads 1:0x20.
std::string classid_text(std::optional<tc_handle> id) {
  if (!id) return "none";
  return format("%x:0x%x", *id >> 16, tc_minor(*id));
}

// A police can stand directly in the filter's options or inside one of its actions; the direct one
// wins. The pointer leads into u and must not outlive it.
const police_action *police_of(const u32_options &u) {
  if (u.police) return &*u.police;
  for (const action_record &a : u.actions)
    if (a.police) return &*a.police;
  return nullptr;
}

const mirred_action *mirred_of(const u32_options &u) {
  for (const action_record &a : u.actions)
    if (a.mirred) return &*a.mirred;
  return nullptr;
}

// A rate of the file in tc's unit and the kernel's in the same unit when
// it divides.
std::string rate_text(std::uint64_t bytes, bool kbit) {
  // With kbit, 125000 bytes per second reads 1000kbit. A rate that does not divide, such as 1001,
  // falls to 1001bps, so the text never hides a remainder. In tc's words bps and kbps count bytes.
  if (kbit && bytes * 8 % 1000 == 0) return format("%llukbit", bytes * 8 / 1000ULL);
  if (!kbit && bytes % 1000 == 0) return format("%llukbps", bytes / 1000ULL);
  return format("%llubps", static_cast<unsigned long long>(bytes));
}

// The leaf queue text of the file against the kernel's qdisc: the kind,
// and for pfifo and bfifo the limit the text gives (packets; bytes as tc
// reads a size). Any other word compares by kind.
bool fifo_limit_of(std::string_view kind, std::string_view value, std::uint64_t &out) {
  // strtoull needs a terminated string, which a view does not promise.
  const std::string text(value);
  char *end = nullptr;
  // Base 0 lets a pfifo limit be hexadecimal, so 0x10 is 16. For bfifo, base 10 stops at the x and
  // leaves "x10" as an unknown unit, which fails below.
  const unsigned long long n = std::strtoull(text.c_str(), &end, kind == "bfifo" ? 10 : 0);
  if (end == text.c_str()) return false;
  const std::string_view unit(end);
  // Zero stays for a unit that is not known and makes the function fail. For bfifo, 64k gives 64 *
  // 1024 = 65536 bytes; a pfifo limit counts packets and takes no unit.
  std::uint64_t scale = 0;
  if (kind == "pfifo")
    scale = unit.empty() ? 1 : 0;
  else if (unit.empty() || unit == "b")
    scale = 1;
  else if (unit == "k" || unit == "kb")
    scale = 1024;
  else if (unit == "m" || unit == "mb")
    scale = 1024 * 1024;
  if (!scale) return false;
  out = n * scale;
  return true;
}

bool same_leaf(std::string_view que, const qdisc_record &q) {
  std::vector<std::string_view> words;
  // Cuts the text at blanks; a run of several blanks yields no empty words.
  for (std::size_t at = 0; at < que.size();) {
    const std::size_t blank = que.find(' ', at);
    const std::size_t end = blank == std::string_view::npos ? que.size() : blank;
    if (end > at) words.push_back(que.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty() || words[0] != q.kind) return false;
  if (q.kind != "pfifo" && q.kind != "bfifo") return true;
  // Stops one short of the last word, so that words[i + 1] exists and a closing "limit" without a
  // value is passed over.
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    std::uint64_t limit = 0;
    if (words[i] == "limit" && fifo_limit_of(q.kind, words[i + 1], limit))
      return q.fifo_limit && *q.fifo_limit == limit;
  }
  // No limit that could be read was given, so the same kind is enough and the kernel's own limit
  // is accepted.
  return true;
}

std::string leaf_text(const qdisc_record &q) {
  if (q.fifo_limit) return format("%s limit %u", q.kind.c_str(), *q.fifo_limit);
  return q.kind;
}

// Serves a single comparison: seq_ and kernel_roots_ grow during run() and are not reset. The
// view, the image, the label and the result are held by reference and must outlive the object.
class comparer {
 public:
  comparer(const kernel_view &k, const tree_image &expected, const std::string &label,
           tree_comparison &out)
      : k_(k),
        e_(expected),
        label_(label),
        out_(out),
        image_(out.kernel),
        htb_major(k.htb << 16),
        list_word_(k.htb == 1 ? std::string() : format("parent %x: ", k.htb)) {
    // The settings of the whole tree are taken from the file, not read from the kernel. Where the
    // root or ingress qdisc does not fit them, qdiscs() clears repairable instead of changing the
    // image.
    image_.tree = e_.tree;
    image_.major = e_.major;
    image_.clsact = e_.clsact;
    image_.default_minor = e_.default_minor;
    image_.ingress = e_.ingress;
  }

  // No pass reads what another put into the image, so the order here only settles the order of the
  // lines.
  void run() {
    qdiscs();
    classes();
    filters();
  }

 private:
  template <typename... Args>
  void differs(const char *format_text, Args... args) {
    // The label fills the first %s of every format. Strings are passed as c_str() of temporaries,
    // which live until this call has built the line.
    out_.differences.push_back(format(format_text, label_.c_str(), args...));
  }

  // The root and ingress qdiscs, and the leaves.
  void qdiscs() {
    bool root_seen = false, ingress_seen = false;
    std::vector<bool> leaf_seen;
    for (const qdisc_record &q : k_.tree.qdiscs) {
      if (q.parent == k_.htb_parent) {
        root_seen = true;
        root(q);
      } else if (q.parent == TC_H_INGRESS && k_.htb_parent == TC_H_ROOT) {
        ingress_seen = true;
      } else if (tc_major(q.parent) == htb_major && q.handle) {
        // Only queues with a handle come here; handle 0 marks the queue the kernel gives a class
        // by default, which counts as no leaf.
        leaf(q);
        // Grows on demand: a leaf at minor 0x20 makes 33 entries. The loop below treats minors
        // past the end as not seen.
        if (leaf_seen.size() <= tc_minor(q.parent)) leaf_seen.resize(tc_minor(q.parent) + 1);
        leaf_seen[tc_minor(q.parent)] = true;
      }
    }
    if (!root_seen) {
      differs(root_format, place_text().c_str(), htb_text().c_str(), "none");
      out_.repairable = false;
    }
    if (e_.ingress && !ingress_seen) {
      differs(ingress_missing_format);
      out_.repairable = false;
    }
    // A leaf whose class is missing is told by the class.
    for (unsigned int m = 0; m < e_.leaves.size(); ++m) {
      if (e_.leaves[m].step.que.empty() || (m < leaf_seen.size() && leaf_seen[m])) continue;
      // Leaves the kernel holds were counted in leaf(), so this adds only the missing ones.
      ++out_.parts;
      if (k_.tree.tc_class(htb_major | m)) {
        ++out_.differing;
        differs(leaf_missing_format, m);
      }
    }
  }

  void root(const qdisc_record &q) {
    if (q.kind == "htb" && q.handle == htb_major && q.htb &&
        q.htb->default_class == e_.default_minor)
      return;
    // Names whatever stands there: a pfifo_fast root with handle 0 reads "pfifo_fast 0:", and the
    // default class is added only for an HTB with options.
    const std::string kernel =
        q.kind + format(" %x:", q.handle >> 16) +
        (q.htb ? format(" default 0x%x", q.htb->default_class) : std::string());
    differs(root_format, place_text().c_str(), htb_text().c_str(), kernel.c_str());
    out_.repairable = false;
  }

  // Where the HTB stands, and what the file makes there.
  std::string place_text() const {
    if (k_.htb_parent == TC_H_ROOT) return "root";
    return format("at %x:%x", k_.htb_parent >> 16, tc_minor(k_.htb_parent));
  }
  std::string htb_text() const { return format(htb_format, k_.htb, e_.default_minor); }

  void leaf(const qdisc_record &q) {
    const unsigned int m = tc_minor(q.parent);
    ++out_.parts;
    const leaf_image *e = m < e_.leaves.size() ? &e_.leaves[m] : nullptr;
    qdisc_step &kept = by_minor(image_.leaves, m).step;
    // Starts as an add_leaf step of an empty queue text at this minor; one of the two outcomes
    // below then fills it in.
    kept = qdisc_step{qdisc_op::add_leaf, m, {}, false, e_.tree};
    kept.major = k_.htb;
    const bool expected = e && !e->step.que.empty();
    // A leaf's handle must carry its class's minor as major: for minor 0x20 that is 0x200000,
    // written 20:. The right queue under another handle therefore still differs.
    if (expected && q.handle == (m << 16) && same_leaf(e->step.que, q)) {
      kept = e->step;
      return;
    }
    ++out_.differing;
    const std::string text = leaf_text(q);
    // The image has to keep the text, since the local string ends with this call.
    kept.que = image_.text.keep(text);
    if (!expected) {
      // The class that is not in the file says it.
      const class_image *c = m < e_.classes.size() ? &e_.classes[m] : nullptr;
      if (c && c->present) differs(leaf_extra_format, m, text.c_str());
      return;
    }
    const std::string file(e->step.que);
    differs(leaf_field_format, m, file.c_str(), text.c_str());
  }

  void classes() {
    for (const class_record &c : k_.tree.classes)
      if (tc_major(c.classid) == htb_major) klass(c);
    // Needs the loop above to have run: a class is missing when the file has it and the kernel's
    // image did not get it.
    for (unsigned int m = 0; m < e_.classes.size(); ++m) {
      if (!e_.classes[m].present) continue;
      if (m < image_.classes.size() && image_.classes[m].present) continue;
      ++out_.parts;
      ++out_.differing;
      differs(class_missing_format, k_.htb, m);
    }
    // Children are counted by the parents in the kernel's image, so a class that sits under
    // another parent than in the file counts where it stands now.
    for (unsigned int m = 0; m < image_.classes.size(); ++m) {
      const class_image &c = image_.classes[m];
      if (c.present && c.step.kind != class_kind::root)
        ++by_minor(image_.classes, c.step.parent_minor).children;
    }
  }

  void klass(const class_record &c) {
    const unsigned int m = tc_minor(c.classid);
    ++out_.parts;
    const class_image *e =
        m < e_.classes.size() && e_.classes[m].present ? &e_.classes[m] : nullptr;
    class_image &kept = by_minor(image_.classes, m);
    kept.present = true;
    class_step &s = kept.step;
    // Zero stands for "directly under the HTB". A parent with another major is read the same way.
    const unsigned int parent =
        c.parent == TC_H_ROOT || tc_major(c.parent) != htb_major ? 0 : tc_minor(c.parent);
    const htb_class_options h = c.htb.value_or(htb_class_options{});
    // The kind comes from the file where the class is known there, because it decides the unit of
    // the rates. The zeros are replaced below, either by the file's whole step or by
    // kernel_values().
    s = class_step{e ? e->step.kind : kind_of(parent, m),
                   parent,
                   m,
                   0,
                   0,
                   0,
                   static_cast<int>(h.prio),
                   e_.tree};
    s.major = k_.htb;
    if (!e) {
      ++out_.differing;
      differs(class_extra_format, k_.htb, m);
      kernel_values(s, h);
      return;
    }
    const std::size_t before = out_.differences.size();
    compare_class(e->step, c, h);
    // The count of lines serves as the result of compare_class(): no new line means equal. A check
    // that found a difference without writing a line would be lost here.
    if (out_.differences.size() == before) {
      s = e->step;
      return;
    }
    ++out_.differing;
    kernel_values(s, h);
  }

  // Judges a class the file does not have by its place alone: the top is a root, the HTB's default
  // minor is the default class, children of class 1 are configured ones and anything deeper is a
  // client.
  class_kind kind_of(unsigned int parent, unsigned int m) const {
    if (parent == 0) return class_kind::root;
    if (m == e_.default_minor) return class_kind::default_class;
    return parent == 1 ? class_kind::configured : class_kind::client;
  }

  // The kernel's values in the step's units, with a burst no file has:
  // the class is never the same as the file's.
  static void kernel_values(class_step &s, const htb_class_options &h) {
    // One kbit is 125 bytes per second and one kbps is 1000. The division drops a remainder, so a
    // slightly different rate can look equal here; the burst of -1 still keeps the steps apart.
    const std::uint64_t unit = rates_in_kbit(s) ? 125 : 1000;
    s.rate = static_cast<std::int64_t>(h.rate / unit);
    s.ceil = static_cast<std::int64_t>(h.ceil / unit);
    s.burst = -1;
  }

  void compare_class(const class_step &s, const class_record &c, const htb_class_options &h) {
    const unsigned int m = s.minor;
    const auto field = [&](const char *name, const std::string &kernel, const std::string &file) {
      differs(class_field_format, k_.htb, m, name, kernel.c_str(), file.c_str());
    };
    // Without HTB options there is nothing further to compare, so one line on the kind is enough.
    if (c.kind != "htb" || !c.htb) {
      field("kind", c.kind, "htb");
      return;
    }
    const unsigned int parent =
        c.parent == TC_H_ROOT || tc_major(c.parent) != htb_major ? 0 : tc_minor(c.parent);
    if (parent != s.parent_minor) {
      const auto text = [this](unsigned int p) {
        return p ? format("%x:0x%x", k_.htb, p) : format("%x:", k_.htb);
      };
      field("parent", text(parent), text(s.parent_minor));
    }
    const bool kbit = rates_in_kbit(s);
    const std::uint64_t unit = kbit ? 125 : 1000;
    // Brought to the kernel's bytes per second: 1000 kbit gives 125000.
    const std::uint64_t rate = static_cast<std::uint64_t>(s.rate) * unit;
    const std::uint64_t ceil = static_cast<std::uint64_t>(s.ceil) * unit;
    if (h.rate != rate) field("rate", rate_text(h.rate, kbit), rate_text(rate, kbit));
    if (h.ceil != ceil) field("ceil", rate_text(h.ceil, kbit), rate_text(ceil, kbit));
    const std::uint64_t burst = static_cast<std::uint64_t>(s.burst) * 1024;
    // The kernel stores a burst as the time it takes at the class's rate. The same bytes give
    // other ticks at another rate, so the burst is compared only when the rates agree; otherwise a
    // changed rate would be reported twice.
    const std::uint32_t buffer = htb_buffer_ticks(k_.clock, rate, burst).ticks;
    if (h.rate == rate && h.buffer != buffer)
      field("burst",
            format("%llub",
                   static_cast<unsigned long long>(burst_of_ticks(k_.clock, h.rate, h.buffer))),
            format("%dk", s.burst));
    // The expected cburst is the default for the file's ceil, and like the burst it is compared
    // only when the ceils agree.
    const std::uint32_t cbuffer =
        htb_buffer_ticks(k_.clock, ceil, htb_default_burst(k_.clock, ceil)).ticks;
    if (h.ceil == ceil && h.cbuffer != cbuffer)
      field("cburst",
            format("%llub",
                   static_cast<unsigned long long>(burst_of_ticks(k_.clock, h.ceil, h.cbuffer))),
            format("%llub", static_cast<unsigned long long>(htb_default_burst(k_.clock, ceil))));
    // Only configured classes and the device tree's clients are expected to have their step's
    // prio; for the others the kernel should show 0, whatever the step holds.
    const bool prio_written = s.kind == class_kind::configured ||
                              (s.kind == class_kind::client && s.tree == target_tree::device);
    const std::uint32_t prio = prio_written ? static_cast<std::uint32_t>(s.prio) : 0;
    if (h.prio != prio) field("prio", format("%u", h.prio), format("%u", prio));
    if (h.quantum != class_quantum)
      field("quantum", format("%u", h.quantum), format("%u", class_quantum));
  }

  // The file's nodes and tables of one list, by handle.
  static std::uint64_t key(bool ingress, std::uint32_t handle) {
    // Bit 32 keeps the two lists apart, since both can use the same handle: 0x80000802 stays as it
    // is for the HTB's list and becomes 0x180000802 for ingress.
    return std::uint64_t{ingress} << 32 | handle;
  }

  void filters() {
    std::unordered_map<std::uint64_t, const filter_image *> nodes;
    std::unordered_map<std::uint64_t, const table_image *> tables;
    for (const bool ingress : {false, true}) {
      for (const filter_image &f : ingress ? e_.police : e_.filters)
        nodes.emplace(key(ingress, u32_handle(f.table, f.bucket, f.node)), &f);
      for (const table_image &t : ingress ? e_.police_tables : e_.filter_tables)
        tables.emplace(key(ingress, u32_handle(t.table, 0, 0)), &t);
    }
    // Settled in a pass of its own, because the check for missing police rules needs to know about
    // the whole ingress list.
    police_held_ = false;
    for (const filter_record &f : k_.tree.filters)
      if (f.parent == k_.police_parent && f.u32 && police_of(*f.u32)) police_held_ = true;
    std::unordered_map<std::uint64_t, bool> seen;
    for (const filter_record &f : k_.tree.filters) {
      const bool ingress = f.parent == k_.police_parent;
      // Leaves out filters of other parents, and the records with handle 0, which describe a
      // priority as a whole and not a node.
      if ((!ingress && f.parent != htb_major) || f.handle == 0) continue;
      seen[key(ingress, f.handle)] = true;
      // Only a hash table has a divisor; every other record is treated as a node, also when it is
      // not u32.
      if (f.u32 && f.u32->divisor) {
        table(f, ingress, tables);
        continue;
      }
      const auto e = nodes.find(key(ingress, f.handle));
      node(f, ingress, e == nodes.end() ? nullptr : e->second);
    }
    for (const bool ingress : {false, true}) {
      for (const filter_image &f : ingress ? e_.police : e_.filters) {
        if (seen.count(key(ingress, u32_handle(f.table, f.bucket, f.node)))) continue;
        if (std::holds_alternative<police_step>(f.step) && !police_held_) {
          // What this kernel cannot hold is taken as held.
          ++out_.police_not_held;
          (ingress ? image_.police : image_.filters).push_back(f);
          // Such a rule stays out of parts and differing, and its copy in the image gives the
          // update diff nothing to add.
          continue;
        }
        ++out_.parts;
        ++out_.differing;
        differs(node_missing_format, list_word(ingress), f.prio,
                u32_handle_text(f.table, f.bucket, f.node).c_str());
      }
      for (const table_image &t : ingress ? e_.police_tables : e_.filter_tables) {
        if (seen.count(key(ingress, u32_handle(t.table, 0, 0)))) continue;
        ++out_.parts;
        ++out_.differing;
        differs(node_missing_format, list_word(ingress), t.prio,
                u32_handle_text(t.table, 0, 0).c_str());
      }
    }
    // Has to follow the walk over the filters, in which table() collects the kernel's root tables.
    roots(false, e_.filter_roots, image_.filter_roots);
    roots(true, e_.police_roots, image_.police_roots);
  }

  const char *list_word(bool ingress) const { return ingress ? "ingress " : list_word_.c_str(); }

  void table(const filter_record &f, bool ingress,
             const std::unordered_map<std::uint64_t, const table_image *> &tables) {
    const unsigned int id = u32_table(f.handle);
    // The kernel makes a root table for each priority by itself. It is set aside for roots() and
    // not counted as a part.
    if (root_table_id(id)) {
      kernel_roots_[ingress].push_back({f.prio, id});
      return;
    }
    ++out_.parts;
    u32_table_step s{ingress, protocol_of(f.protocol), f.prio, id, *f.u32->divisor, e_.tree};
    if (!ingress) s.qdisc = k_.htb;
    const auto e = tables.find(key(ingress, f.handle));
    std::vector<table_image> &kept = ingress ? image_.police_tables : image_.filter_tables;
    // The kernel's own values are kept whether or not they match; same_table() below only decides
    // about the line and the count.
    kept.push_back({seq_++, f.prio, id, s});
    if (e != tables.end() && same_table(e->second->step, s)) return;
    ++out_.differing;
    const std::string handle = u32_handle_text(id, 0, 0);
    if (e == tables.end())
      differs(node_extra_format, list_word(ingress), f.prio, handle.c_str());
    else
      differs(node_field_format, list_word(ingress), f.prio, handle.c_str(), "table",
              format("prio %u divisor %u", f.prio, *f.u32->divisor).c_str(),
              format("prio %u divisor %u", e->second->prio, e->second->step.divisor).c_str());
  }

  // Each priority's list must have the table the file's handles name.
  void roots(bool ingress, const std::vector<root_image> &file, std::vector<root_image> &kept) {
    std::vector<root_image> &kernel = kernel_roots_[ingress];
    std::sort(kernel.begin(), kernel.end(),
              [](const root_image &a, const root_image &b) { return a.table < b.table; });
    kept = kernel;
    // Only priorities on both sides are checked. If the file's nodes at prio 1 name list 800: and
    // the kernel has 801: there, none of those handles can fit.
    for (const root_image &r : kernel)
      for (const root_image &f : file)
        if (f.prio == r.prio && f.table != r.table) {
          differs(list_format, list_word(ingress), r.prio, r.table, f.table);
          out_.repairable = false;
        }
  }

  void node(const filter_record &f, bool ingress, const filter_image *e) {
    ++out_.parts;
    std::vector<filter_image> &list = ingress ? image_.police : image_.filters;
    // The reference stays valid because nothing else is added to this list before node() returns.
    filter_image &kept = list.emplace_back();
    kept.seq = seq_++;
    kept.prio = f.prio;
    kept.table = u32_table(f.handle);
    kept.bucket = u32_bucket(f.handle);
    kept.node = u32_node_id(f.handle);
    kept.explicit_handle = true;
    const u32_options u = f.u32.value_or(u32_options{});
    // A flowid into another qdisc is not taken over; the classid comparison below still sees it.
    if (u.classid && tc_major(*u.classid) == htb_major) kept.flowid_minor = tc_minor(*u.classid);
    if (u.link) kept.link_target = u32_table(*u.link);
    const std::string handle = u32_handle_text(kept.table, kept.bucket, kept.node);
    if (!e) {
      ++out_.differing;
      differs(node_extra_format, list_word(ingress), f.prio, handle.c_str());
      foreign(kept, f, ingress);
      return;
    }
    const std::size_t before = out_.differences.size();
    const auto field = [&](const char *name, const std::string &kernel, const std::string &file) {
      differs(node_field_format, list_word(ingress), f.prio, handle.c_str(), name, kernel.c_str(),
              file.c_str());
    };
    const expected_node x = expected_of(e->step);
    const ip_protocol protocol = e->place().protocol;
    const std::uint16_t eth = eth_of(protocol);
    if (f.kind != "u32") field("kind", f.kind, "u32");
    if (f.prio != e->prio) field("prio", format("%u", f.prio), format("%u", e->prio));
    if (f.protocol != eth) field("protocol", format("0x%04x", f.protocol), format("0x%04x", eth));
    const std::vector<u32_key> keys = u.selector ? u.selector->keys : std::vector<u32_key>{};
    // If a clause could not be read, the expected keys are incomplete, and the node counts as
    // different even when the keys happen to agree.
    const bool keys_same = x.matches_read && keys == x.matches.keys;
    if (!keys_same) field("match", keys_text(keys), keys_text(x.matches.keys));
    if (u.mark && x.matches.mark && !(*u.mark == *x.matches.mark))
      field("mark", format("0x%x/0x%x", u.mark->val, u.mark->mask),
            format("0x%x/0x%x", x.matches.mark->val, x.matches.mark->mask));
    const unsigned int link = u.link ? u32_table(*u.link) : 0;
    if (link != x.link) field("link", format("%x:", link), format("%x:", x.link));
    if (x.link && u.selector && (u.selector->hmask != x.hmask || u.selector->hoff != x.hoff))
      field("hashkey", format("mask 0x%08x at %d", u.selector->hmask, u.selector->hoff),
            format("mask 0x%08x at %d", x.hmask, x.hoff));
    if (x.classid && u.classid != x.classid)
      field("flowid", classid_text(u.classid), classid_text(x.classid));
    action(u, x, field);
    // action() reports through the same lines, so it has to come before this test.
    if (out_.differences.size() == before) {
      kept.step = e->step;
      return;
    }
    ++out_.differing;
    // Only its class differs: a replace moves it.
    if (keys_same && std::holds_alternative<filter_step>(e->step) && u.classid && !u.link &&
        u.actions.empty() && f.prio == e->prio && f.protocol == eth) {
      // The file's step with the kernel's minor put in, so that the kept step departs from the
      // file's in nothing but the flowid.
      filter_step s = std::get<filter_step>(e->step);
      s.flowid_minor = kept.flowid_minor;
      kept.step = s;
      return;
    }
    foreign(kept, f, ingress);
  }

  template <typename Field>
  void action(const u32_options &u, const expected_node &x, const Field &field) {
    const police_action *p = police_of(u);
    if (x.police) {
      // The police burst is held as time too: 1000 kbit is 125000 bytes per second, and a burst of
      // 10k, 10240 bytes, is 81.92 ms in ticks.
      const std::uint64_t rate = static_cast<std::uint64_t>(x.police->rate_kbit) * 125;
      const std::uint32_t burst =
          xmit_ticks(k_.clock, rate, static_cast<std::uint64_t>(x.police->burst) * 1024).ticks;
      const std::string file =
          format("police rate %dkbit burst %dk drop", x.police->rate_kbit, x.police->burst);
      if (!p)
        field("action", "none", file);
      else if (p->rate != rate || p->burst != burst || p->action != TC_ACT_SHOT)
        field("action",
              format("police rate %llubps burst %u ticks action %d",
                     static_cast<unsigned long long>(p->rate), p->burst, p->action),
              file);
      return;
    }
    const mirred_action *m = mirred_of(u);
    if (x.redirect) {
      // The interface index must match as well: a redirect to any other device counts as a
      // difference.
      if (!m || m->eaction != TCA_EGRESS_REDIR || m->ifindex != k_.ifb_ifindex)
        field("action", m ? format("mirred to ifindex %u", m->ifindex) : std::string("none"),
              format("mirred egress redirect to ifindex %u", k_.ifb_ifindex));
      return;
    }
    // Any other step has no action, so a police or mirred found on its node is a difference; the
    // police is named when both are there.
    if (p || m) field("action", p ? "police" : "mirred", "none");
  }

  // A node that is none of the file's at its handle: kept with its place,
  // in its list, so that a repair deletes it.
  void foreign(filter_image &kept, const filter_record &f, bool ingress) {
    kept.foreign = true;
    u32_place p;
    p.prio = f.prio;
    p.protocol = protocol_of(f.protocol);
    p.table = kept.table;
    p.bucket = kept.bucket;
    p.node = kept.node;
    if (!ingress) p.qdisc = k_.htb;
    // The type of the step follows the list and not what the node really does. The place is the
    // part taken from the kernel.
    if (ingress) {
      police_step s;
      s.place = p;
      kept.step = s;
    } else {
      filter_step s{};
      s.rule = filter_rule::both;
      s.tree = e_.tree;
      s.place = p;
      s.flowid_minor = kept.flowid_minor;
      kept.step = s;
    }
  }

  const kernel_view &k_;
  const tree_image &e_;
  const std::string &label_;
  tree_comparison &out_;
  tree_image &image_;
  // The major in handle form, 0x10000 for HTB 1, so that a minor can be OR-ed in to make a class
  // id.
  const tc_handle htb_major;
  const std::string list_word_;
  // Indexed by the ingress flag: 0 is the HTB's list, 1 the ingress list.
  std::vector<root_image> kernel_roots_[2];
  std::size_t seq_ = 0;
  bool police_held_ = false;
};

}  // namespace

// Bucket 0 is left empty, so table 1, bucket 0, node 0x800 reads 1::800. Node 0 is written out in
// any other bucket, as in 1:2:0.
std::string u32_handle_text(unsigned int table, unsigned int bucket, unsigned int node) {
  if (!bucket && !node) return format("%x:", table);
  if (!bucket) return format("%x::%x", table, node);
  return format("%x:%x:%x", table, bucket, node);
}

// Lines, counts and filter lists are added to what out already holds, and repairable is only ever
// cleared. Trees that share one out would therefore have their filters in one image.
void compare_tree(const kernel_view &k, const tree_image &expected, const std::string &label,
                  tree_comparison &out) {
  comparer(k, expected, label, out).run();
}

void compare_shard_frame(const tc_tree &tree, unsigned int shards, tree_comparison &out) {
  // Takes the format first and the label as the next argument, which is empty throughout because
  // the frame belongs to the shaped device itself.
  const auto differs = [&](auto... args) {
    out.differences.push_back(format(args...));
    ++out.differing;
    out.repairable = false;
  };
  bool clsact = false, steering = false;
  for (const qdisc_record &q : tree.qdiscs) {
    if (q.parent == TC_H_ROOT && (q.kind != "mq" || q.handle != root_qdisc_handle)) {
      const std::string kernel = q.kind + format(" %x:", q.handle >> 16);
      differs(root_format, "", "root", "mq 1:", kernel.c_str());
    }
    if (q.kind == "clsact") clsact = true;
    // An HTB on a queue past the shards' takes packets no steering sends.
    if (q.kind == "htb" && tc_major(q.parent) == root_qdisc_handle && tc_minor(q.parent) > shards)
      differs(shard_extra_format, "", q.handle >> 16, "htb", 1u, tc_minor(q.parent));
  }
  if (!tree.qdisc(root_qdisc_handle)) differs(root_format, "", "root", "mq 1:", "none");
  if (!clsact) differs(clsact_missing_format, "");
  // The program is recognized by its place, kind, priority and handle; what it contains is not
  // compared.
  for (const filter_record &f : tree.filters)
    if (f.parent == clsact_egress && f.kind == "bpf" && f.prio == steering_prio &&
        f.handle == steering_handle)
      steering = true;
  // Without clsact its egress list cannot exist, so the line about clsact already covers the
  // steering.
  if (clsact && !steering) differs(steering_missing_format, "");
  // The three fixed parts are the mq root, clsact and the steering filter. An HTB past the last
  // shard adds to differing but not to parts.
  out.parts += 3;
}
