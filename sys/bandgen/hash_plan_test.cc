#include "hash_plan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_lists.h"

namespace {

class HashPlan : public testing::Test {
  fresh_lists lists;
};

std::vector<std::string> batch_lines() {
  std::string text =
      captured([](FILE *out, const char *dev, unsigned int rate, unsigned int limit) {
        FILE *note = std::fopen("/dev/null", "w");
        const unsigned int status = write_hashed(out, note, dev, rate, limit, true);
        std::fclose(note);
        return status;
      });
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has(const std::string &line, const char *part) { return line.find(part) != std::string::npos; }

// 4,100 mark-only lines fill the first root list; the run after them hangs
// off the second priority, whose root list the kernel names 801:. Every
// filter comes after the last class; a table comes just before the first
// node that needs it, then the tables above it, then the link into it, so
// that each link names tables that are there and u32 finds the table
// being filled first in its list.
TEST_F(HashPlan, PrioritiesInOrderTablesJustBeforeTheirNodes) {
  add_class("k", {64, 128, 0, 1});
  for (int i = 0; i < 4100; ++i) add_client({.mark = 1 + i % 7});
  std::vector<std::string> dst;
  for (int i = 0; i < 8; ++i) dst.push_back("10.1.2." + std::to_string(i) + "/32");
  client_spec run;
  for (const std::string &d : dst) run.dst.push_back(d.c_str());
  add_client(run);

  const std::vector<std::string> lines = batch_lines();
  std::size_t last_class = 0, first_filter = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (has(lines[i], "class add") || has(lines[i], "qdisc add")) last_class = i;
    if (has(lines[i], "filter add") && first_filter == lines.size()) first_filter = i;
  }
  EXPECT_LT(last_class, first_filter);

  std::vector<std::string> prio2;
  for (const std::string &l : lines)
    if (has(l, "filter add") && has(l, " prio 2 ")) prio2.push_back(l);
  ASSERT_EQ(prio2.size(), 5 + 4u + 4 + 8);  // the last marks, tables, links, the run
  EXPECT_TRUE(has(prio2[0], "handle 801:0:1 u32 match mark")) << prio2[0];
  EXPECT_TRUE(has(prio2[4], "handle 801:0:5 u32 match mark")) << prio2[4];
  EXPECT_TRUE(has(prio2[5], "prio 2 handle 4: u32 divisor 256")) << prio2[5];
  EXPECT_TRUE(has(prio2[8], "prio 2 handle 1: u32 divisor 256")) << prio2[8];
  EXPECT_TRUE(has(prio2[9],
                  "handle 801:0:6 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 16 "
                  "link 1:"))
      << prio2[9];
  EXPECT_TRUE(has(prio2[12],
                  "handle 3:2:1 u32 ht 3:2: match ip dst 10.1.2.0/24 hashkey mask "
                  "0x000000ff at 16 link 4:"))
      << prio2[12];
  EXPECT_TRUE(has(prio2[13], "handle 4:0:1 u32 ht 4:0: match ip dst 10.1.2.0/32 flowid"))
      << prio2[13];
  // The first priority holds a full root list and nothing of the run.
  std::size_t prio1 = 0;
  for (const std::string &l : lines) prio1 += has(l, "filter add") && has(l, " prio 1 ");
  EXPECT_EQ(prio1, 4095u);
}

TEST_F(HashPlan, NoteOnlyWhenLinearLinesCostMoreThanSixteenNodes) {
  add_class("k", {64, 128, 0, 1});
  for (int i = 0; i < 16; ++i) add_client({.mark = 1});
  EXPECT_EQ(hashed_note(plan_hashed_layouts()), "");
  add_client({.dst = {"10.0.0.0/8"}, .upload = 100});
  EXPECT_EQ(hashed_note(plan_hashed_layouts()),
            "bandgen: 17 of 17 filter lines and 1 of 1 police lines are not hashed; a packet may "
            "visit up to 17 u32 nodes on the way out and 1 on the way in\n");
}

}  // namespace
