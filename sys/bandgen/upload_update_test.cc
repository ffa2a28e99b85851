// --upload-ifb with --hashed and with --update: the IFB's filters in the
// hashed layout of the police rules they replace, and an update that
// touches the IFB's tree only where an upload limit changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "reader.h"
#include "test_lists.h"
#include "update.h"
#include "written.h"

namespace {

// Nine upload clients in 10.0.3.0/24: a run, with one to spare.
void uploads(int first_limit = 100, int last_limit = 100) {
  // The class takes minor 0x20 and its clients the minors after it, so client i has 0x20 + i on
  // the IFB: 1:0x21 for the first, 1:0x28 for the eighth and 1:0x29 for the last. The expected
  // commands below spell these numbers out, so adding a class or client ahead of these would shift
  // them.
  add_class("k", {1024, 2048, 0, 1});
  for (int i = 1; i <= 9; ++i) {
    const std::string dst = "10.0.3." + std::to_string(i) + "/32";
    // The end clients alone take a limit from the caller. A limit of 0 leaves that client without
    // an upload class or filter, which is how the add and remove cases are made.
    const int limit = i == 1 ? first_limit : i == 9 ? last_limit : 100;
    add_client({.dst = {dst.c_str()}, .upload = limit});
  }
}

std::string hashed_batch(const std::function<void()> &build, std::string *note = nullptr) {
  fresh_lists lists;
  default_bandwidth = 64;
  build();
  return written(shaping(output_request::form::batch, true, true), note);
}

bool has_line(const std::string &text, const std::string &line) {
  // The added newline pins the end of the line, so a wanted "flowid 1:0x2" is not met by "flowid
  // 1:0x28".
  return text.find(line + "\n") != std::string::npos;
}

TEST(UploadHashed, TheIfbFiltersTakeThePoliceRulesLayout) {
  const std::string batch = hashed_batch([] { uploads(); });
  // The run's tables and links on the IFB, keyed on the source address.
  EXPECT_TRUE(has_line(batch,
                       "filter add dev ifb-eth0 protocol ip parent 1:0 prio 1 handle 1: "
                       "u32 divisor 256"));
  // Offset 12 of the IPv4 header is the source address, and the mask picks its first octet, 10
  // here, as the bucket in table 1.
  EXPECT_TRUE(has_line(batch,
                       "filter add dev ifb-eth0 protocol ip parent 1:0 prio 1 handle "
                       "800:0:1 u32 match u32 0 0 at 0 hashkey mask 0xff000000 at 12 "
                       "link 1:"));
  // Handle 4:8:1 reads as table 4, bucket 8, item 1: the bucket is the last octet of 10.0.3.8.
  EXPECT_TRUE(has_line(batch,
                       "filter add dev ifb-eth0 protocol ip parent 1:0 prio 1 handle "
                       "4:8:1 u32 ht 4:8: match ip src 10.0.3.8/32 flowid 1:0x28"));
  // On the device's ingress only the redirect, which the kernel numbers.
  std::size_t ingress = 0;
  for (std::size_t at = batch.find("parent ffff:"); at != std::string::npos;
       at = batch.find("parent ffff:", at + 1))
    ++ingress;
  EXPECT_EQ(ingress, 1u);
  EXPECT_TRUE(has_line(batch,
                       "filter add dev eth0 protocol ip parent ffff: prio 1 u32 match u32 "
                       "0 0 action mirred egress redirect dev ifb-eth0"));
  EXPECT_EQ(batch.find("police"), std::string::npos);
}

TEST(UploadHashed, TheNoteCountsTheIfbFiltersAsTheUploadLines) {
  std::string note;
  hashed_batch(
      [] {
        uploads();
        // Too short a prefix for a run: lines in the root lists, walked
        // by every packet, on the IFB as on the device.
        for (int i = 0; i < 17; ++i) add_client({.dst = {"10.9.0.0/16"}, .upload = 64});
      },
      &note);
  // Some of each list by name: the device's filters, and the IFB's,
  // keyed on the source.
  std::string named;
  for (const char *field : {"dst", "dst", "dst", "dst", "src", "src", "src", "src"})
    named += std::string("bandgen: not hashed: client c, ") + field +
             " 10.9.0.0/16: a prefix shorter than /24\n";
  EXPECT_EQ(note,
            "bandgen: 17 of 26 filter lines and 17 of 26 police lines are not hashed; a packet "
            "may visit up to 22 u32 nodes on the way out and 22 on the way in\n" +
                named + "bandgen: not hashed: 26 more lines: 26 without a prefix a run takes\n");
}

// The update between two configurations that `build` makes from the
// update's two paths, "old" and "new".
std::string update(bool hashed, const std::function<void(bool is_new)> &build) {
  fresh_lists lists;
  output_request args = shaping(output_request::form::update, true, hashed);
  args.update_from = "old";
  args.cfg_file = "new";
  char *text = nullptr;
  std::size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  const int status = write_update(out, stderr, args, [&](const char *path) {
    default_bandwidth = 64;
    build(std::string(path) == "new");
    return read_clean;
  });
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  EXPECT_EQ(status, 0);
  return result;
}

struct upload_change {
  const char *name;
  bool hashed;
  // Upload limits of the first and ninth client before and after the update; 0 means no upload
  // limit.
  int old_first, new_first, old_last, new_last;
  std::string want;
};

class UploadUpdate : public testing::TestWithParam<upload_change> {};

TEST_P(UploadUpdate, TouchesOnlyThatClientsIfbClassAndFilters) {
  const upload_change &c = GetParam();
  // The whole output is compared, so a stray command for one of the seven clients in between fails
  // the case too.
  EXPECT_EQ(update(c.hashed,
                   [&](bool is_new) {
                     if (is_new)
                       uploads(c.new_first, c.new_last);
                     else
                       uploads(c.old_first, c.old_last);
                   }),
            c.want);
}

const std::string last_class_add =
    "class add dev ifb-eth0 parent 1:1 classid 1:0x29 htb rate 100kbit ceil 100kbit burst 29k "
    "quantum 1536\n"
    "qdisc add dev ifb-eth0 parent 1:0x29 handle 0x29: pfifo limit 5\n";

// A changed limit needs no filter command, since the class keeps its minor and the filter still
// points at it. On removal the filter goes before the class, because the kernel refuses to delete
// a class that a filter still uses. Unhashed, the ninth filter is 800:0:808, counted in hex from
// 800; hashed, it is 4:9:1, in the bucket of its last octet. The eight clients left still form a
// run, so the hashed removal leaves the tables alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadUpdate,
    testing::Values(
        upload_change{"Unchanged", false, 100, 100, 100, 100, ""},
        upload_change{"UnchangedHashed", true, 100, 100, 100, 100, ""},
        upload_change{"ALimitChanges", false, 100, 200, 100, 100,
                      "class change dev ifb-eth0 parent 1:1 classid 1:0x21 htb rate 200kbit ceil "
                      "200kbit burst 59k quantum 1536\n"},
        upload_change{"ALimitChangesHashed", true, 100, 100, 100, 300,
                      "class change dev ifb-eth0 parent 1:1 classid 1:0x29 htb rate 300kbit ceil "
                      "300kbit burst 89k quantum 1536\n"},
        upload_change{"ALimitIsAddedAtTheEnd", false, 100, 100, 0, 100,
                      last_class_add +
                          "filter add dev ifb-eth0 protocol ip parent 1:0 prio 1 handle 800:0:808 "
                          "u32 match ip src 10.0.3.9/32 flowid 1:0x29\n"},
        upload_change{"ALimitIsRemovedFromTheEnd", false, 100, 100, 100, 0,
                      "filter del dev ifb-eth0 protocol ip parent 1:0 prio 1 handle 800:0:808 "
                      "u32\n"
                      "class del dev ifb-eth0 classid 1:0x29\n"},
        upload_change{"ALimitIsRemovedHashed", true, 100, 100, 100, 0,
                      "filter del dev ifb-eth0 protocol ip parent 1:0 prio 1 handle 4:9:1 u32\n"
                      "class del dev ifb-eth0 classid 1:0x29\n"}),
    [](const testing::TestParamInfo<upload_change> &info) { return info.param.name; });

}  // namespace
