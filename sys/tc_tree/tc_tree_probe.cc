// A test tool: prints the tc tree of a device one record a line, or what
// tc writes for a burst or a list of match clauses, in the same words, so
// that the kernel test compares the two with plain text tools.
//   tc_tree_probe tree DEV       every qdisc, class and filter of DEV
//   tc_tree_probe time DEV       the counts and the seconds one read takes
//   tc_tree_probe buffer RATE BURST   ticks for BURST bytes at RATE bytes/s
//   tc_tree_probe burst RATE TICKS    the smallest burst giving TICKS
//   tc_tree_probe default_burst RATE  the burst of a class given none
//   tc_tree_probe keys match ... [match ...]   the keys of tc's clauses
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/pkt_sched.h>
#include <net/if.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages.h"
#include "psched.h"
#include "tree.h"
#include "u32_match.h"

namespace {

// Turns records read from the kernel, or figures computed from them, into fixed one-line text on
// standard output, while errors go to standard error. main picks the command. For a tree it fills
// a tc_tree over a dump socket and hands each record to its print function, which adds a field
// only when the record holds it and ends with whatever option bytes were kept raw. Match clauses
// go through add_match and out through print_keys, the same printer the filters of a tree use, so
// both sides compare as text. The tick commands first read the packet scheduler clock.
std::string parent_text(tc_handle parent) {
  if (parent == TC_H_ROOT) {
    return "root";
  }
  if (parent == TC_H_INGRESS) {
    return "ingress";
  }
  return handle_text(parent);
}

// Takes the protocol in host order, as the ETH_P constants are. One without a name here prints as
// four hex digits: 0x0806 gives "0x0806", six characters and a terminator, which fit the eight
// bytes of `text`.
std::string protocol_text(std::uint16_t protocol) {
  switch (protocol) {
    case ETH_P_IP:
      return "ip";
    case ETH_P_IPV6:
      return "ipv6";
    case ETH_P_ALL:
      return "all";
    default:
      char text[8];
      std::snprintf(text, sizeof text, "0x%04x", protocol);
      return text;
  }
}

// Bytes run together as two hex digits each, so 0a and 01 print " options 0a01". With nothing kept
// raw not even the word is printed.
void print_raw(const raw_options &raw) {
  if (raw.empty()) {
    return;
  }
  std::printf(" options ");
  for (std::uint8_t b : raw) {
    std::printf("%02x", b);
  }
}

void print_qdisc(const qdisc_record &q) {
  std::printf("qdisc %s parent %s %s", handle_text(q.handle).c_str(), parent_text(q.parent).c_str(),
              q.kind.c_str());
  if (q.htb) {
    std::printf(" default 0x%x r2q %u version %u", q.htb->default_class, q.htb->rate2quantum,
                q.htb->version);
    // Tests whether the value is present, not whether it is zero: a queue length of 0 that was
    // given still prints.
    if (q.htb->direct_qlen) {
      std::printf(" direct_qlen %u", *q.htb->direct_qlen);
    }
  }
  if (q.fifo_limit) {
    std::printf(" limit %u", *q.fifo_limit);
  }
  print_raw(q.options);
  std::printf("\n");
}

void print_class(const class_record &c) {
  std::printf("class %s parent %s leaf %s %s", handle_text(c.classid).c_str(),
              parent_text(c.parent).c_str(), handle_text(c.leaf).c_str(), c.kind.c_str());
  if (c.htb) {
    const htb_class_options &h = *c.htb;
    // Each pair with a slash gives the rate's value first and the ceiling's second. The 64-bit
    // rates are cast because %llu needs exactly unsigned long long, whatever type the fields have.
    std::printf(
        " rate %llu ceil %llu buffer %u cbuffer %u prio %u quantum %u level %u linklayer %u/%u"
        " overhead %u/%u",
        static_cast<unsigned long long>(h.rate), static_cast<unsigned long long>(h.ceil), h.buffer,
        h.cbuffer, h.prio, h.quantum, h.level, h.rate_linklayer, h.ceil_linklayer, h.rate_overhead,
        h.ceil_overhead);
  }
  print_raw(c.options);
  std::printf("\n");
}

// A key prints as value/mask@offset/offset mask, the first two padded to eight hex digits so that
// leading zeros stay. Offsets are signed and print in decimal. The mark comes last, wherever its
// clause stood among the others.
void print_keys(const std::vector<u32_key> &keys, const std::optional<u32_mark> &mark) {
  for (const u32_key &k : keys) {
    std::printf(" key %08x/%08x@%d/%d", k.val, k.mask, k.off, k.offmask);
  }
  if (mark) {
    std::printf(" mark %x/%x", mark->val, mark->mask);
  }
}

// Shared by a policer set directly on a u32 filter and one found in its action list; the latter
// follows its action's order and kind.
void print_police(const police_action &p) {
  std::printf(" police rate %llu burst %u mtu %u limit %u action %d peakrate %llu",
              static_cast<unsigned long long>(p.rate), p.burst, p.mtu, p.limit, p.action,
              static_cast<unsigned long long>(p.peakrate));
}

void print_u32(const u32_options &u) {
  // Prints a field only when it is present, so a hash or link of 0 still shows as 0x0 and differs
  // from one left out.
  const auto hex = [](const char *name, const std::optional<std::uint32_t> &v) {
    if (v) {
      std::printf(" %s 0x%x", name, *v);
    }
  };
  hex("divisor", u.divisor);
  hex("hash", u.hash);
  hex("link", u.link);
  if (u.classid) {
    std::printf(" flowid %s", handle_text(*u.classid).c_str());
  }
  hex("flags", u.flags);
  if (u.selector) {
    const u32_selector &s = *u.selector;
    std::printf(" sel %u nkeys %u offshift %u offmask 0x%x off %u offoff %d hoff %d hmask 0x%x",
                s.flags, s.nkeys, s.offshift, s.offmask, s.off, s.offoff, s.hoff, s.hmask);
  }
  // A filter without a selector passes an empty key list, so its mark, if it has one, is still
  // printed.
  print_keys(u.selector ? u.selector->keys : std::vector<u32_key>{}, u.mark);
  if (u.police) {
    print_police(*u.police);
  }
  for (const action_record &a : u.actions) {
    std::printf(" action %u %s", a.order, a.kind.c_str());
    if (a.police) {
      print_police(*a.police);
    }
    if (a.mirred) {
      std::printf(" eaction %d ifindex %u then %d", a.mirred->eaction, a.mirred->ifindex,
                  a.mirred->action);
    }
    print_raw(a.options);
  }
  if (!u.indev.empty()) {
    std::printf(" indev %s", u.indev.c_str());
  }
}

// The handle is split into table, bucket and node for every kind of filter, not only u32, so
// another kind's plain number also prints in three parts.
void print_filter(const filter_record &f) {
  std::printf("filter %s %s prio %u chain %u handle %x:%x:%x %s", handle_text(f.parent).c_str(),
              protocol_text(f.protocol).c_str(), f.prio, f.chain, u32_table(f.handle),
              u32_bucket(f.handle), u32_node_id(f.handle), f.kind.c_str());
  if (f.u32) {
    print_u32(*f.u32);
  }
  print_raw(f.options);
  std::printf("\n");
}

// Returns the exit status for a failed run, so callers can write `return fail(...)`. Wrong usage
// has its own status, 2.
int fail(const std::string &error) {
  std::fprintf(stderr, "tc_tree_probe: %s\n", error.c_str());
  return 1;
}

bool read_device(const char *dev, tc_tree &tree, std::string &error) {
  // if_nametoindex gives 0 for a name it cannot find, and no real device has index 0.
  const int ifindex = static_cast<int>(if_nametoindex(dev));
  if (ifindex == 0) {
    error = std::string("no device ") + dev;
    return false;
  }
  dump_socket s;
  return s.open(error) && read_tree(s, ifindex, tree, error);
}

// The seconds each part of read_tree takes: the dumps one by one, the
// index, then the whole read again.
int time_read(const char *dev) {
  using clock = std::chrono::steady_clock;
  const int ifindex = static_cast<int>(if_nametoindex(dev));
  std::string error;
  dump_socket s;
  // The index is tested first, so no socket is opened for an unknown device, and the same test
  // below tells which of the two messages applies.
  if (ifindex == 0 || !s.open(error)) {
    return fail(ifindex ? error : std::string("no device ") + dev);
  }
  tc_tree tree;
  auto at = clock::now();
  // Gives the seconds since the last lap and starts the next one, so each call must come straight
  // after the step it measures.
  const auto lap = [&] {
    const std::chrono::duration<double> d = clock::now() - at;
    at = clock::now();
    return d.count();
  };
  // From here each step runs only if those before it succeeded. The first failure's text therefore
  // survives to the one check at the end, and the laps of skipped steps are never printed.
  bool ok = dump_qdiscs(s, ifindex, tree.qdiscs, error);
  const double qdiscs = lap();
  // 0x10000 is handle 1:, major 1 in the upper 16 bits and minor 0, so this asks for the classes
  // of that qdisc alone; the filters below use the same parent.
  ok = ok && dump_classes(s, ifindex, 0x10000, tree.classes, error);
  const double classes = lap();
  // Kept apart from the tree, since this dump with parent 0 is made only for its time and would
  // otherwise add the same classes twice before the index is built.
  std::vector<class_record> every_class;
  ok = ok && dump_classes(s, ifindex, 0, every_class, error);
  const double every = lap();
  ok = ok && dump_filters(s, ifindex, 0x10000, tree.filters, error);
  const double filters = lap();
  ok = ok && tree.index(error);
  const double index = lap();
  ok = ok && read_tree(s, ifindex, tree, error);
  const double whole = lap();
  if (!ok) {
    return fail(error);
  }
  std::printf(
      "qdiscs %zu classes %zu filters %zu seconds %.3f (qdiscs %.3f classes %.3f "
      "filters %.3f index %.3f; classes of every qdisc %.3f)\n",
      tree.qdiscs.size(), tree.classes.size(), tree.filters.size(), whole, qdiscs, classes, filters,
      index, every);
  return 0;
}

// The clauses of "match ..." words as tc takes them.
bool parse_clauses(int argc, char **argv, u32_matches &out, std::string &error) {
  static const struct {
    const char *family, *field;
    u32_match_kind kind;
    bool address;
  } words[] = {
      {"ip", "dst", u32_match_kind::ip_dst, true},
      {"ip", "src", u32_match_kind::ip_src, true},
      {"ip", "dport", u32_match_kind::ip_dport, false},
      {"ip", "sport", u32_match_kind::ip_sport, false},
      {"ip6", "dst", u32_match_kind::ip6_dst, true},
      {"ip6", "src", u32_match_kind::ip6_src, true},
      {"ip6", "dport", u32_match_kind::ip6_dport, false},
      {"ip6", "sport", u32_match_kind::ip6_sport, false},
  };
  // Each round reads one clause and moves on by the words it used, four or five, so every round
  // must begin at the word "match".
  for (int i = 0; i < argc;) {
    if (std::strcmp(argv[i], "match") != 0 || i + 2 >= argc) {
      error = std::string("cannot read the clause at ") + argv[i];
      return false;
    }
    const std::string_view family = argv[i + 1];
    u32_match m{u32_match_kind::word, {}};
    int used = 0;
    if (family == "mark" || family == "u32") {
      if (i + 3 >= argc) {
        error = "a mark or u32 clause takes a value and a mask";
        return false;
      }
      m.kind = family == "mark" ? u32_match_kind::mark : u32_match_kind::word;
      // Base 0 lets a number be written in decimal, with 0x in hex or with a leading 0 in octal.
      m.value = static_cast<std::uint32_t>(std::strtoul(argv[i + 2], nullptr, 0));
      m.mask = static_cast<std::uint32_t>(std::strtoul(argv[i + 3], nullptr, 0));
      used = 4;
    } else {
      bool known = false;
      for (const auto &w : words) {
        // The family and field pairs are all different, so at most one row matches and the loop
        // needs no break. A clause that ends before its value matches none and is reported as
        // unknown.
        if (family == w.family && std::strcmp(argv[i + 2], w.field) == 0 && i + 3 < argc) {
          known = true;
          m.kind = w.kind;
          if (w.address) {
            m.address = argv[i + 3];
            used = 4;
          } else {
            m.value = static_cast<std::uint32_t>(std::strtoul(argv[i + 3], nullptr, 0));
            // A port may be followed by a mask, which is stepped over and not read: "match ip
            // dport 80 0xffff" uses five words. In "match ip dport 80 match ..." the fifth word
            // opens the next clause, so only four are used.
            used = i + 4 < argc && std::strcmp(argv[i + 4], "match") != 0 ? 5 : 4;
          }
        }
      }
      if (!known) {
        error = std::string("unknown clause ") + argv[i + 1] + " " + argv[i + 2];
        return false;
      }
    }
    // Clauses add up in `out`, and the first one add_match refuses ends the parse with its error.
    if (!add_match(m, out, error)) {
      return false;
    }
    i += used;
  }
  return true;
}

int usage() {
  std::fputs(
      "Usage: tc_tree_probe tree|time DEV | buffer RATE BURST | burst RATE TICKS |"
      " default_burst RATE | keys match ...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // Every command takes at least one word after its name, so argv[2] may be read freely from here
  // on.
  if (argc < 3) {
    return usage();
  }
  const std::string_view command = argv[1];
  std::string error;
  if (command == "time") {
    return time_read(argv[2]);
  }
  if (command == "tree") {
    tc_tree tree;
    if (!read_device(argv[2], tree, error)) {
      return fail(error);
    }
    for (const auto &q : tree.qdiscs) print_qdisc(q);
    for (const auto &c : tree.classes) print_class(c);
    for (const auto &f : tree.filters) print_filter(f);
    return 0;
  }
  if (command == "keys") {
    u32_matches m;
    if (!parse_clauses(argc - 2, argv + 2, m, error)) {
      return fail(error);
    }
    print_keys(m.keys, m.mark);
    std::printf("\n");
    return 0;
  }
  // Reached only by the commands that convert between bytes and ticks; the others have returned
  // and do not depend on this clock being readable.
  psched_clock clock;
  if (!read_psched(clock, error)) {
    return fail(error);
  }
  const std::uint64_t rate = std::strtoull(argv[2], nullptr, 10);
  // Handled before the next count check because it takes a rate alone, while the two commands
  // after it need a fourth word.
  if (command == "default_burst") {
    std::printf("%llu\n", static_cast<unsigned long long>(htb_default_burst(clock, rate)));
    return 0;
  }
  if (argc < 4) {
    return usage();
  }
  const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
  if (command == "buffer") {
    const xmit_time t = xmit_ticks(clock, rate, n);
    // The word "wrapped" is added when the conversion reports that the tick count did not fit, so
    // a wrapped number cannot be taken for a plain one.
    std::printf("%u%s\n", t.ticks, t.wrapped ? " wrapped" : "");
    return 0;
  }
  if (command == "burst") {
    std::printf("%llu\n", static_cast<unsigned long long>(
                              burst_of_ticks(clock, rate, static_cast<std::uint32_t>(n))));
    return 0;
  }
  return usage();
}
