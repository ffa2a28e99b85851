// The class-id contract from both ends: the class id bandgen writes for a
// class or client is the minor under which bandview files that record's
// counters.
#include "class_ids.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "collect.h"
#include "test_lists.h"
#include "written.h"

namespace {

struct contract_case {
  const char *name;
  // Clients per class, classes in file order.
  std::vector<int> classes;
  // The last minor the file needs.
  unsigned int last;
};

void PrintTo(const contract_case &c, std::ostream *os) { *os << c.name; }

// Every record in list order, classes followed by their clients.
std::vector<_bandview *> records_in_file_order() {
  std::vector<_bandview *> records;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    records.push_back(&q->qs);
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) records.push_back(&c->qs);
  }
  return records;
}

// The minors of the HTB classes bandgen's batch adds, in the order it adds
// them (the root and default classes left out).
std::vector<unsigned int> minors_bandgen_writes() {
  const std::string batch = written(batch_request());
  std::vector<unsigned int> minors;
  for (std::size_t at = batch.find("class add "); at != std::string::npos;
       at = batch.find("class add ", at + 1)) {
    const std::size_t id = batch.find(" classid 1:", at) + std::strlen(" classid 1:");
    const auto minor = static_cast<unsigned int>(std::strtoul(batch.c_str() + id, nullptr, 16));
    if (minor >= first_minor) minors.push_back(minor);
  }
  return minors;
}

class ClassIdContract : public testing::TestWithParam<contract_case> {
 protected:
  fresh_lists lists;
  ~ClassIdContract() override { reset_collection(); }
};

TEST_P(ClassIdContract, BandviewFilesEachRecordUnderTheIdBandgenWrites) {
  int n = 0;
  for (int clients : GetParam().classes) {
    add_class(("k" + std::to_string(n++)).c_str(), {8, 8, 1, 1});
    for (int i = 0; i < clients; ++i) add_client({});
  }
  EXPECT_EQ(last_minor_needed(), GetParam().last);
  index_classes_list();
  const std::vector<_bandview *> records = records_in_file_order();
  const std::vector<unsigned int> minors = minors_bandgen_writes();
  ASSERT_EQ(minors.size(), records.size());

  // Every minor of the 16-bit space credited with a count of its own: each
  // record must hold the count of the minor bandgen gave it, the default
  // class 0x10's, and the records left untouched stay at 0.
  for (unsigned int m = 0; m <= 0xffff; ++m) update_classes_list(1, static_cast<int>(m), m + 1, 0);
  EXPECT_EQ(default_class.qs.sent, default_class_minor + 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_GE(minors[i], first_minor);
    EXPECT_LE(minors[i], last_minor);
    EXPECT_EQ(records[i]->sent, minors[i] + 1ULL)
        << "record " << i << " at 1:0x" << std::hex << minors[i];
    if (i > 0) {
      EXPECT_EQ(minors[i], minors[i - 1] + 1) << "record " << i;
    }
  }
  if (!minors.empty()) {
    EXPECT_EQ(minors.front(), first_minor);
    EXPECT_EQ(minors.back(), GetParam().last);
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, ClassIdContract,
                         testing::Values(contract_case{"no_classes", {}, first_minor - 1},
                                         contract_case{"empty_classes", {0, 0, 0}, 0x22},
                                         contract_case{"mixed", {2, 0, 1}, 0x25},
                                         // 0x20 and 0xdd clients up to 0xfd, an empty class at
                                         // 0xfe, then 0xff with clients 0x100 and 0x101.
                                         contract_case{"byte_boundary", {0xdd, 0, 2, 0}, 0x102},
                                         contract_case{"last_usable_id", {100, 65401}, last_minor}),
                         [](const testing::TestParamInfo<contract_case> &info) {
                           return info.param.name;
                         });

}  // namespace
