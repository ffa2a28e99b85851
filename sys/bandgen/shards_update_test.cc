#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shards.h"
#include "test_lists.h"
#include "update_diff.h"
#include "update_image.h"

namespace {

// Each shard's image of the configuration that `build` makes, split over
// two shards as a fresh apply splits it.
std::vector<tree_image> shard_images(const std::function<void()> &build) {
  fresh_lists lists;
  default_bandwidth = 64;
  build();
  const shard_plan shards = plan_shards(2);
  plan_arguments args{2048, 4096, plan_order::client_by_client};
  args.shards = &shards;
  args.steer_pin = "/sys/fs/bpf/bandshape/eth0/steer";
  std::vector<tree_image> images;
  tree_image ifb;
  images_of_shards(args, false, images, ifb);
  return images;
}

std::string update(const std::vector<tree_image> &from, const std::vector<tree_image> &to) {
  std::vector<const tree_image *> old_shards, new_shards;
  for (const tree_image &t : from) old_shards.push_back(&t);
  for (const tree_image &t : to) new_shards.push_back(&t);
  char *text = nullptr;
  std::size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write_shards_update(out, "eth0", old_shards, new_shards);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

// A small class first (0x20, its client 0x21), then big0 of three clients
// and big1 of `big1` clients: with two small goes with big1, with three
// the shards are even and small goes to the first.
void small_and_big(int big1) {
  const rates r{1024, 2048, 0, 1};
  add_class("small", r);
  add_client({.name = "s", .dst = {"10.9.0.1/32"}});
  const auto big = [&](const char *name, int clients) {
    add_class(name, r);
    for (int i = 1; i <= clients; ++i) {
      const std::string dst = std::string("10.") + name[3] + ".0." + std::to_string(i) + "/32";
      add_client({.dst = {dst.c_str()}});
    }
  };
  big("big0", 3);
  big("big1", big1);
}

std::size_t at(const std::string &text, const std::string &line) {
  const std::size_t p = text.find(line);
  EXPECT_NE(p, std::string::npos) << line << " in\n" << text;
  return p;
}

// The moved client keeps its minor, so its leaf's handle: the class comes
// in its new shard at once, the leaf once the old shard's class (and its
// leaf) is gone, at the very end.
TEST(ShardsUpdate, AMovedClassIsAddedInItsNewShardAndItsLeafComesLast) {
  const std::string batch =
      update(shard_images([] { small_and_big(2); }), shard_images([] { small_and_big(3); }));
  const std::size_t added = at(batch, "class add dev eth0 parent 2:0x20 classid 2:0x21 htb");
  const std::size_t filter = at(batch, "match ip dst 10.9.0.1/32 flowid 2:0x21\n");
  const std::size_t deleted = at(batch, "class del dev eth0 classid 3:0x21\n");
  const std::size_t old_class = at(batch, "class del dev eth0 classid 3:0x20\n");
  const std::string leaf = "qdisc add dev eth0 parent 2:0x21 handle 0x21: pfifo limit 5\n";
  EXPECT_LT(added, filter);
  EXPECT_LT(deleted, old_class);
  EXPECT_TRUE(batch.ends_with(leaf)) << batch;
  EXPECT_EQ(batch.find("handle 0x21:"), batch.rfind("handle 0x21:")) << batch;
  // The new client in big1's shard gets its leaf with its class.
  at(batch, "qdisc add dev eth0 parent 3:0x29 handle 0x29: pfifo limit 5\nfilter add");
}

TEST(ShardsUpdate, TheSameShardsNeedNothing) {
  EXPECT_EQ(update(shard_images([] { small_and_big(2); }), shard_images([] { small_and_big(2); })),
            "");
}

}  // namespace
