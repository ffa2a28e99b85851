#include "place_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using kept_list = std::vector<std::optional<filter_place>>;

// Every line's place rises in file order: the kernel then matches them in
// the file's order.
void expect_rising(const placed_run &r) {
  for (std::size_t i = 1; i < r.places.size(); ++i) {
    const filter_place &a = r.places[i - 1], &b = r.places[i];
    EXPECT_TRUE(a.prio < b.prio || (a.prio == b.prio && a.node < b.node))
        << "line " << i << ": " << a.prio << ":" << a.node << " then " << b.prio << ":" << b.node;
  }
  for (const filter_place &p : r.places) {
    EXPECT_GE(p.node, 1u);
    EXPECT_LE(p.node, nodes_per_list);
  }
}

// The places of `n` new lines.
placed_run fresh(std::size_t n) { return place_run(kept_list(n), {}); }

// The places of `run` as the kept places of the next one, with `edit`
// applied: "+i" inserts a new line before line i, "-i" removes line i.
kept_list edited(const placed_run &run, const std::vector<std::string> &edits) {
  kept_list kept(run.places.begin(), run.places.end());
  for (const std::string &e : edits) {
    const auto at = kept.begin() + std::stol(e.substr(1));
    if (e[0] == '+')
      kept.insert(at, std::nullopt);
    else
      kept.erase(at);
  }
  return kept;
}

place_range held(std::vector<unsigned int> prios) {
  place_range r;
  r.held = std::move(prios);
  return r;
}

TEST(place_run, new_lines_go_two_apart_and_fill_priorities_in_turn) {
  const placed_run r = fresh(2 * 2047 + 10);
  ASSERT_TRUE(r.fits);
  expect_rising(r);
  EXPECT_EQ(r.places[0], (filter_place{1, 2}));
  EXPECT_EQ(r.places[1], (filter_place{1, 4}));
  EXPECT_EQ(r.places[2046], (filter_place{1, 4094}));
  // The slot after the last of one priority is node 1 of the next.
  EXPECT_EQ(r.places[2047], (filter_place{2, 1}));
  EXPECT_EQ(r.places.back().prio, 3u);
  EXPECT_EQ(r.moved, 0u);
}

// A table of edits on a list placed afresh: how many kept lines move, and
// that the lines the edit leaves keep their places.
TEST(place_run, edits_move_no_other_line) {
  const placed_run base = fresh(3000);
  struct edit_case {
    const char *what;
    std::vector<std::string> edits;
    std::size_t moved;
  };
  const edit_case cases[] = {
      {"insert at the front", {"+0"}, 0},
      {"insert in the middle of the first priority", {"+1000"}, 0},
      {"insert between two priorities", {"+2047"}, 0},
      {"insert at the end", {"+3000"}, 0},
      {"remove from the middle", {"-1500"}, 0},
      {"remove, then insert where it was", {"-1500", "+1500"}, 0},
      {"two inserts side by side: one neighbour makes room", {"+700", "+700"}, 1},
      {"insert and remove far apart", {"+10", "-2900"}, 0},
  };
  for (const edit_case &c : cases) {
    const kept_list kept = edited(base, c.edits);
    const placed_run r = place_run(kept, held({1, 2}));
    ASSERT_TRUE(r.fits) << c.what;
    expect_rising(r);
    EXPECT_EQ(r.moved, c.moved) << c.what;
    std::size_t stayed = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) stayed += kept[i] && r.places[i] == *kept[i];
    EXPECT_EQ(stayed + c.moved, static_cast<std::size_t>(std::count_if(
                                    kept.begin(), kept.end(), [](const auto &k) { return k; })))
        << c.what;
  }
}

TEST(place_run, a_freed_place_is_taken_again) {
  const placed_run base = fresh(20);
  const placed_run gone = place_run(edited(base, {"-5"}), held({1}));
  const placed_run back = place_run(edited(gone, {"+5"}), held({1}));
  EXPECT_EQ(back.places[5], base.places[5]);
  EXPECT_EQ(back.moved, 0u);
}

// Three inserts at one spot use up the slot between two neighbours: the
// smallest stretch around it is spread again, and only it.
TEST(place_run, no_room_spreads_the_smallest_stretch) {
  kept_list kept;
  for (unsigned int node = 1; node <= 10; ++node) kept.push_back(filter_place{1, node});
  kept.push_back(filter_place{1, 20});
  kept.insert(kept.begin() + 5, std::nullopt);
  const placed_run r = place_run(kept, held({1}));
  ASSERT_TRUE(r.fits);
  expect_rising(r);
  // Lines 5 to 9 (nodes 6 to 10) make room; the first five stay.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.places[i], *kept[i]);
  EXPECT_EQ(r.places.back(), (filter_place{1, 20}));
  EXPECT_EQ(r.moved, 5u);
}

// A full priority: an insert in its middle shifts the lines towards the
// nearer free slot, across into the next priority.
TEST(place_run, insert_in_the_middle_of_a_full_priority) {
  kept_list kept;
  for (unsigned int node = 1; node <= nodes_per_list; ++node) kept.push_back(filter_place{1, node});
  for (unsigned int node = 100; node <= 110; ++node) kept.push_back(filter_place{2, node});
  kept.insert(kept.begin() + 4000, std::nullopt);
  const placed_run r = place_run(kept, held({1, 2}));
  ASSERT_TRUE(r.fits);
  expect_rising(r);
  EXPECT_EQ(r.places[3999], (filter_place{1, 4000}));
  EXPECT_EQ(r.moved, 95u);  // nodes 4001 to 0xfff of the first priority
  EXPECT_EQ(r.places[4096], (filter_place{2, 100}));
}

// Lines whose kept places no longer rise in file order (a client moved
// within its class) keep as many as can; the others are placed again.
TEST(place_run, lines_out_of_order_are_placed_again) {
  const placed_run base = fresh(10);
  kept_list kept(base.places.begin(), base.places.end());
  std::rotate(kept.begin() + 2, kept.begin() + 8, kept.begin() + 9);  // line 8 now third
  const placed_run r = place_run(kept, held({1}));
  expect_rising(r);
  EXPECT_EQ(r.moved, 1u);
  EXPECT_EQ(r.places[3], base.places[2]);
}

// A priority the list does not hold is never used between two it holds:
// the kernel would name its list out of turn. New ones come after the last.
TEST(place_run, new_priorities_come_after_the_held_ones) {
  kept_list kept{filter_place{1, 4095}, std::nullopt, std::nullopt, filter_place{5, 1}};
  const placed_run r = place_run(kept, held({1, 5}));
  ASSERT_TRUE(r.fits);
  expect_rising(r);
  for (const filter_place &p : r.places) EXPECT_TRUE(p.prio == 1 || p.prio == 5);
  const placed_run past = place_run(kept_list{filter_place{5, 4095}, std::nullopt}, held({1, 5}));
  EXPECT_EQ(past.places[1].prio, 6u);
}

TEST(place_run, ipv6_range_and_overflow) {
  place_range six;
  six.first_prio = ipv6_first_prio;
  six.last_prio = ipv6_first_prio;
  const placed_run r = place_run(kept_list(10), six);
  ASSERT_TRUE(r.fits);
  EXPECT_EQ(r.places[0], (filter_place{ipv6_first_prio, 2}));
  EXPECT_FALSE(place_run(kept_list(nodes_per_list + 1), six).fits);
  EXPECT_TRUE(place_run(kept_list(nodes_per_list), six).fits);
}

}  // namespace
