// The hashed layout's tables under kept numbers (bandgen --hashed --ids):
// each edit of one client, anywhere in the file, is an update of that
// client's lines, and a network that comes or goes adds or drops only its
// own tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "id_assignment.h"
#include "test_lists.h"
#include "update_diff.h"
#include "update_image.h"

namespace {

// Which of the edited clients the file has. Two classes of 30 dual-stack
// clients with upload limits; "gone" stands in the middle of the second
// class and shares 10.90.0.0/24 with "first" and "mover", whose lines come
// before and after the second class's, so that removing or moving one
// changes which networks' lines come last in the file.
struct shape {
  bool first = false;  // at the start of the first class
  bool gone = true;    // in the middle of the second
  bool moved = false;  // mover in the second class, not in the middle of the first
  bool far = false;    // a client of networks no other client has, in the first class
};

void client(const char *name, const std::string &v4, const std::string &v6) {
  add_client({.name = name, .dst = {v4.c_str(), v6.c_str()}, .upload = 64});
}

void build(const shape &s) {
  default_bandwidth = 64;
  const char *mover[] = {"mover", "10.90.0.3/32", "fd09:0:0:3::/64"};
  for (int k = 0; k < 2; ++k) {
    add_class(k ? "k1" : "k0", {2048, 4096, 0, 1});
    if (k == 0 && s.first) client("first", "10.90.0.9/32", "fd09:0:0:9::/64");
    if (k == 1 && s.moved) client(mover[0], mover[1], mover[2]);
    for (int i = 0; i < 30; ++i) {
      const int n = k * 30 + i;
      if (k == 0 && i == 10 && s.far) client("far", "10.95.3.1/32", "fd0f:0:0:1::/64");
      if (k == 0 && i == 20 && !s.moved) client(mover[0], mover[1], mover[2]);
      if (k == 1 && i == 15 && s.gone) client("gone", "10.90.0.2/32", "fd09:0:0:2::/64");
      const std::string name = "c" + std::to_string(n);
      client(name.c_str(), "10.88." + std::to_string(k) + "." + std::to_string(i + 1) + "/32",
             "fd08:0:" + std::to_string(k) + ":" + std::to_string(i + 1) + "::/64");
    }
  }
}

// The hashed image of `s`, numbered by `ids` as bandgen --ids numbers a
// configuration it reads; `ids` then holds its numbering.
tree_image image(const shape &s, id_assignment &ids) {
  fresh_lists lists;
  build(s);
  std::string error;
  EXPECT_TRUE(ids.number_lists(error)) << error;
  plan_arguments args{2048, 4096, plan_order::tree_then_filters};
  args.tables = &ids.tables();
  return image_of_lists(args, true);
}

std::vector<std::string> update_lines(const tree_image &from, const tree_image &to) {
  const std::string text = captured([&](FILE *out) { write_update_batch(out, "eth0", from, to); });
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

struct edit {
  const char *what;
  shape from, to;
  std::size_t most;  // update lines; 0: not counted
  bool tables;       // whether tables come or go
};

// The kept table numbers by name, one "u32 0xID NAME" line each.
std::vector<std::string> kept_lines(id_assignment &ids) {
  std::vector<std::string> out;
  const std::string text = ids.tables().text();
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdateKeptTables, OneClientsEditTouchesOnlyItsLines) {
  const shape base{};
  const std::vector<edit> edits = {
      {"remove from the middle", base, {.gone = false}, 6, false},
      {"move between classes", base, {.moved = true}, 12, false},
      // A new IPv6 run ahead of the others moves their root links.
      {"insert at the start", base, {.first = true}, 10, false},
      // The IPv6 lines of a network too small for a run stand in the root
      // list, whose later nodes move up by one each side.
      {"network added", base, {.far = true}, 24, true},
      // A table that goes makes the update rebuild its list (update_diff.cc):
      // only the numbers are checked.
      {"network removed", {.far = true}, base, 0, true},
  };
  for (const edit &e : edits) {
    id_assignment ids;
    const tree_image fresh = image(e.from, ids);
    const std::string file = id_assignment::text_of_lists() + ids.tables().text();
    // As the device was applied: the kept numbers of a fresh apply, read
    // back from the file it wrote.
    id_assignment kept;
    std::string error;
    ASSERT_TRUE(kept.parse(file, error)) << error;
    const tree_image from = image(e.from, kept);
    ASSERT_TRUE(update_lines(fresh, from).empty()) << e.what << ": the kept numbers moved";
    const std::vector<std::string> before = kept_lines(kept);
    const tree_image to = image(e.to, kept);
    const std::vector<std::string> after = kept_lines(kept);
    // Every network in both keeps its number; the others come or go.
    std::vector<std::string> common;
    std::set_intersection(before.begin(), before.end(), after.begin(), after.end(),
                          std::back_inserter(common));
    EXPECT_EQ(common.size() == before.size() && common.size() == after.size(), !e.tables) << e.what;
    EXPECT_EQ(common.size(), std::min(before.size(), after.size())) << e.what;
    if (e.most == 0) continue;
    const std::vector<std::string> lines = update_lines(from, to);
    EXPECT_LE(lines.size(), e.most) << e.what;
    const auto table = [](const std::string &l) { return l.find(" divisor 256") != l.npos; };
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(), table), e.tables) << e.what;
    // No node in a table of the unchanged clients' networks is written.
    for (const std::string &l : lines)
      EXPECT_TRUE(l.find(" ht ") == l.npos ||
                  (l.find("10.88.") == l.npos && l.find("fd08:") == l.npos))
          << e.what << ": " << l;
  }
}

}  // namespace
