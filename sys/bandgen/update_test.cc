#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "test_lists.h"
#include "update_diff.h"
#include "update_image.h"
#include "update_summary.h"

namespace {

// The image of the configuration that `build` makes.
tree_image image(const std::function<void()> &build) {
  fresh_lists lists;
  default_bandwidth = 64;
  build();
  return image_of_lists({2048, 4096, plan_order::client_by_client});
}

std::string update(const tree_image &from, const tree_image &to, update_counts *counts = nullptr) {
  char *text = nullptr;
  std::size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  const update_counts c = write_update_batch(out, "eth0", from, to);
  if (counts) *counts = c;
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

const rates class_rates{1024, 2048, 0, 1};

// Class office with clients a (10.0.0.1), b (10.0.0.2, or what `b_dst`
// says), c (10.0.0.3); then, when `tail`, a client d at its end.
void office(int b_rate = 64, const char *b_dst = "10.0.0.2/32", bool tail = false) {
  add_class("office", class_rates);
  add_client({.name = "a", .dst = {"10.0.0.1/32"}});
  add_client({.name = "b", .r = {b_rate, 128, 0, 1}, .dst = {b_dst}});
  add_client({.name = "c", .dst = {"10.0.0.3/32"}});
  if (tail) add_client({.name = "d", .dst = {"10.0.0.4/32"}});
}

TEST(Update, TheSameConfigurationNeedsNothing) {
  EXPECT_EQ(update(image([] { office(); }), image([] { office(); })), "");
}

TEST(Update, ARateIsOneClassChange) {
  EXPECT_EQ(update(image([] { office(); }), image([] { office(96); })),
            "class change dev eth0 parent 1:0x20 classid 1:0x22 htb rate 12kbps ceil 16kbps "
            "burst 38k prio 1 quantum 1536\n");
}

TEST(Update, ChangedEntriesRewriteOnlyThatClientsNode) {
  EXPECT_EQ(update(image([] { office(); }), image([] { office(64, "10.0.9.9/32"); })),
            "filter del dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:801 u32\n"
            "filter add dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:801 u32 match ip dst "
            "10.0.9.9/32 flowid 1:0x22\n");
}

TEST(Update, AClientAtTheEndIsAdded) {
  EXPECT_EQ(update(image([] { office(); }), image([] { office(64, "10.0.0.2/32", true); })),
            "class add dev eth0 parent 1:0x20 classid 1:0x24 htb rate 8kbps ceil 16kbps burst 38k "
            "prio 1 quantum 1536\n"
            "qdisc add dev eth0 parent 1:0x24 handle 0x24: pfifo limit 5\n"
            "filter add dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:803 u32 match ip dst "
            "10.0.0.4/32 flowid 1:0x24\n");
}

// Removing b moves c to b's id: c's filter takes its new class with one
// replace before c's old class goes; the emptied node goes last.
TEST(Update, ARemovedClientMovesTheIdsAfterIt) {
  const tree_image before = image([] { office(); });
  const tree_image after = image([] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
    add_client({.name = "c", .dst = {"10.0.0.3/32"}});
  });
  EXPECT_EQ(update(before, after),
            "filter del dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:802 u32\n"
            "class del dev eth0 classid 1:0x23\n"
            "filter del dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:801 u32\n"
            "filter add dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:801 u32 match ip dst "
            "10.0.0.3/32 flowid 1:0x22\n");
}

// Growing list: the new last node first, then the moved nodes from the end
// backwards, so each moved match stands further on before its old node goes.
TEST(Update, AGrowingListIsRewrittenFromTheEnd) {
  const tree_image before = image([] { office(); });
  const tree_image after = image([] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32", "10.0.0.9/32"}});
    add_client({.name = "b", .dst = {"10.0.0.2/32"}});
    add_client({.name = "c", .dst = {"10.0.0.3/32"}});
  });
  const std::string out = update(before, after);
  const std::size_t add_last = out.find("handle 800:0:803 u32 match ip dst 10.0.0.3/32");
  const std::size_t del_c =
      out.find("filter del dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:802");
  const std::size_t del_b =
      out.find("filter del dev eth0 protocol ip parent 1:0 prio 1 handle 800:0:801");
  ASSERT_NE(add_last, std::string::npos) << out;
  EXPECT_LT(add_last, del_c) << out;
  EXPECT_LT(del_c, del_b) << out;
}

// The kernel names the root lists in the order the batch first names their
// priorities: here prio 1 (client a) 800:, prio 32768 (client b) 801:.
TEST(Update, IPv6NodesAreNamedInTheKernelsTables) {
  EXPECT_EQ(update(image([] { office(64, "2001:db8::2"); }),
                   image([] { office(64, "2001:db8::9/128 53"); })),
            "filter del dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 801:0:800 u32\n"
            "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 801:0:800 u32 match "
            "ip6 dst 2001:db8::9/128 match ip6 dport 53 0xffff  flowid 1:0x22\n");
}

// A client of IPv6 entries first makes a fresh apply name prio 32768 800:,
// which the device, whose 800: is prio 1, cannot follow; and a priority
// that goes leaves the kernel naming the next one made otherwise than a
// fresh apply would. Either way the list is rebuilt as a fresh apply adds it.
TEST(Update, ListsTheKernelWouldNameOtherwiseAreRebuilt) {
  const tree_image ipv4 = image([] { office(); });
  const tree_image ipv6_first = image([] {
    add_class("office", class_rates);
    add_client({.name = "z", .dst = {"2001:db8::1"}});
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
  });
  for (const auto &[from, to] : {std::pair{&ipv4, &ipv6_first}, std::pair{&ipv6_first, &ipv4}}) {
    const std::string out = update(*from, *to);
    const std::size_t flush = out.find("filter del dev eth0 parent 1:\n");
    ASSERT_NE(flush, std::string::npos) << out;
    EXPECT_EQ(out.find("filter ", flush + 1), out.find("filter add ", flush + 1)) << out;
    EXPECT_EQ(out.find(" handle 8", flush), std::string::npos) << out;
  }
  const std::string out = update(ipv4, ipv6_first);
  EXPECT_LT(out.find("protocol ipv6 parent 1:0 prio 32768 u32 match ip6 dst 2001:db8::1/128"),
            out.find("protocol ip parent 1:0 prio 1 u32 match ip dst 10.0.0.1/32"))
      << out;
}

// Hashed: networks of 8 and 9 lines in one run, and a ninth client added
// to the smaller at the end of the file. The tables keep their numbers
// however the sizes compare, so only the new client's node is written.
TEST(Update, AGrowingNetworkLeavesTheOtherTablesTheirNumbers) {
  const auto networks = [](bool grown) {
    return [grown] {
      static const char *const a[] = {"10.0.1.1/32", "10.0.1.2/32", "10.0.1.3/32",
                                      "10.0.1.4/32", "10.0.1.5/32", "10.0.1.6/32",
                                      "10.0.1.7/32", "10.0.1.8/32", "10.0.1.9/32"};
      static const char *const b[] = {"10.0.2.1/32", "10.0.2.2/32", "10.0.2.3/32",
                                      "10.0.2.4/32", "10.0.2.5/32", "10.0.2.6/32",
                                      "10.0.2.7/32", "10.0.2.8/32", "10.0.2.9/32"};
      add_class("office", class_rates);
      for (const char *d : b) add_client({.name = "b", .dst = {d}});
      for (int i = 0; i < 8; ++i) add_client({.name = "a", .dst = {a[i]}});
      if (grown) add_client({.name = "z", .dst = {a[8]}});
    };
  };
  const auto hashed = [](const std::function<void()> &build) {
    fresh_lists lists;
    default_bandwidth = 64;
    build();
    return image_of_lists({2048, 4096, plan_order::tree_then_filters}, true);
  };
  const std::string out = update(hashed(networks(false)), hashed(networks(true)));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  // 10.0.1.0/24's lines all come after 10.0.2.0/24's: it is numbered after
  // it, as a network added at the end would be.
  EXPECT_NE(out.find("u32 ht 5:9: match ip dst 10.0.1.9/32 flowid 1:0x32\n"), std::string::npos)
      << out;
}

// A class inserted first moves every client under a new parent: their
// filters all go at once before the classes, not one by one, and come back
// as a fresh apply adds them.
TEST(Update, MostFiltersGoingWithTheirClassesGoAtOnce) {
  const std::string out = update(image([] { office(); }), image([] {
                                   add_class("first", class_rates);
                                   add_client({.name = "f", .dst = {"10.0.9.1/32"}});
                                   office();
                                 }));
  const std::size_t flush = out.find("filter del dev eth0 parent 1:\n");
  ASSERT_NE(flush, std::string::npos) << out;
  EXPECT_LT(flush, out.find("class del ")) << out;
  EXPECT_EQ(out.find("filter del", flush + 1), std::string::npos) << out;
  EXPECT_NE(out.find("filter add dev eth0 protocol ip parent 1:0 prio 1 u32 match ip dst "
                     "10.0.0.3/32 flowid 1:0x25\n"),
            std::string::npos)
      << out;
}

// HTB takes a new priority only on a class without children.
TEST(Update, AClassWithClientsChangingItsPriorityComesBackWithThem) {
  const tree_image before = image([] { office(); });
  const tree_image after = image([] {
    add_class("office", {1024, 2048, 0, 5});
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
    add_client({.name = "b", .dst = {"10.0.0.2/32"}});
    add_client({.name = "c", .dst = {"10.0.0.3/32"}});
  });
  const std::string out = update(before, after);
  EXPECT_NE(out.find("class del dev eth0 classid 1:0x20\n"), std::string::npos) << out;
  EXPECT_NE(out.find("class add dev eth0 parent 1:1 classid 1:0x20 htb rate 128kbps ceil 256kbps "
                     "burst 614k prio 5"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("class change"), std::string::npos) << out;
}

// Dual-stack: the IPv6 priority's list is the one the kernel makes
// second (801:), its nodes numbered apart from the IPv4 ones; a client's
// IPv6 entry that changes rewrites its one node.
void dual(const char *b6) {
  add_class("office", class_rates);
  add_client({.name = "a", .dst = {"10.0.0.1/32", "2001:db8:1::/56"}});
  add_client({.name = "b", .dst = {"10.0.0.2/32", b6}});
}

TEST(Update, IPv6NodesNamedAsTheKernelNamesThem) {
  EXPECT_EQ(update(image([] { dual("2001:db8:2::/56"); }), image([] { dual("2001:db8:3::/56"); })),
            "filter del dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 801:0:801 u32\n"
            "filter add dev eth0 protocol ipv6 parent 1:0 prio 32768 handle 801:0:801 u32 match "
            "ip6 dst 2001:db8:3::/56 flowid 1:0x22\n");
}

// The last IPv6 entry going takes its priority with it. The kernel would
// not give that priority's list name again soon, so a later update that
// makes an IPv6 priority anew would find it named otherwise than a fresh
// apply names it: the list is rebuilt, which starts the naming afresh.
TEST(Update, AnEmptiedIPv6PriorityRebuildsTheList) {
  const tree_image from = image([] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32", "2001:db8:1::/56"}});
  });
  const tree_image to = image([] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
  });
  EXPECT_EQ(update(from, to),
            "filter del dev eth0 parent 1:\n"
            "filter add dev eth0 protocol ip parent 1:0 prio 1 u32 match ip dst 10.0.0.1/32 flowid "
            "1:0x21\n");
}

// What an update touches, as the summary says it before the batch runs:
// a node rewritten at its handle is changed, not deleted and added, and a
// list deleted whole is rebuilt, its nodes deleted and added again.
struct counted_edit {
  const char *name;
  std::function<void()> from, to;
  // classes added, changed, deleted; leaves; filters added, changed,
  // deleted; rebuilt
  std::vector<unsigned long> want;
};

TEST(Update, CountsWhatItTouches) {
  const auto removed_b = [] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
    add_client({.name = "c", .dst = {"10.0.0.3/32"}});
  };
  const auto ipv6_first = [] {
    add_class("office", class_rates);
    add_client({.name = "z", .dst = {"2001:db8::1"}});
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
  };
  const auto class_first = [] {
    add_class("first", class_rates);
    add_client({.name = "f", .dst = {"10.0.9.1/32"}});
    office();
  };
  const counted_edit edits[] = {
      {"nothing", [] { office(); }, [] { office(); }, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"a rate", [] { office(); }, [] { office(96); }, {0, 1, 0, 0, 0, 0, 0, 0}},
      {"an entry", [] { office(); }, [] { office(64, "10.0.9.9/32"); }, {0, 0, 0, 0, 0, 1, 0, 0}},
      {"a client at the end",
       [] { office(); },
       [] { office(64, "10.0.0.2/32", true); },
       {1, 0, 0, 0, 1, 0, 0, 0}},
      {"a client removed", [] { office(); }, removed_b, {0, 0, 1, 0, 0, 1, 1, 0}},
      {"a list named otherwise", [] { office(); }, ipv6_first, {0, 0, 1, 0, 2, 0, 3, 1}},
      {"a class first", [] { office(); }, class_first, {4, 0, 2, 0, 4, 0, 3, 1}},
  };
  for (const counted_edit &e : edits) {
    update_counts c;
    const std::string out = update(image(e.from), image(e.to), &c);
    const std::vector<unsigned long> got = {c.classes_added,   c.classes_changed, c.classes_deleted,
                                            c.leaves_changed,  c.filters_added,   c.filters_changed,
                                            c.filters_deleted, c.rebuilt};
    EXPECT_EQ(got, e.want) << e.name << ":\n" << out;
    EXPECT_EQ(c.lines, static_cast<unsigned long>(std::count(out.begin(), out.end(), '\n')))
        << e.name;
  }
}

TEST(Update, TheSummaryLine) {
  update_counts c;
  c.classes_added = 1;
  c.classes_changed = 2;
  c.classes_deleted = 3;
  c.leaves_changed = 4;
  c.filters_added = 5;
  c.filters_changed = 6;
  c.filters_deleted = 7;
  c.tables_added = 8;
  c.tables_deleted = 9;
  c.rebuilt = 10;
  c.lines = 11;
  char *text = nullptr;
  std::size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write_update_summary(out, "eth0", c);
  std::fclose(out);
  const std::string line(text, size);
  std::free(text);
  EXPECT_EQ(line,
            "bandgen: summary: eth0: classes 1 added, 2 changed, 3 deleted; leaf queues 4 changed; "
            "filters 5 added, 6 changed, 7 deleted; tables 8 added, 9 deleted; rebuilt 10; "
            "lines 11\n");
}

}  // namespace
