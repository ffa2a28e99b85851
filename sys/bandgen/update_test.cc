#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_lists.h"
#include "update_diff.h"
#include "update_image.h"

namespace {

// The image of the configuration that `build` makes.
tree_image image(const std::function<void()> &build) {
  fresh_lists lists;
  default_bandwidth = 64;
  build();
  return image_of_lists("eth0", {2048, 4096, plan_order::client_by_client});
}

std::string update(const tree_image &from, const tree_image &to) {
  char *text = nullptr;
  std::size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write_update_batch(out, "eth0", from, to);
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

// The last IPv6 entry going takes its priority with it, in its own
// protocol.
TEST(Update, AnEmptiedIPv6PriorityGoesInItsProtocol) {
  const tree_image from = image([] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32", "2001:db8:1::/56"}});
  });
  const tree_image to = image([] {
    add_class("office", class_rates);
    add_client({.name = "a", .dst = {"10.0.0.1/32"}});
  });
  EXPECT_EQ(update(from, to), "filter del dev eth0 protocol ipv6 parent 1:0 prio 32768\n");
}

}  // namespace
