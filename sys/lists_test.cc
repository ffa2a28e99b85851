// The list operations on their own: order, field codes, the records'
// starting values.
#include "lists.h"

#include <gtest/gtest.h>

#include "reader.h"

namespace {

// The lists and the current class and client are globals, so they are reset on both sides of each
// test: it starts from an empty list and leaves nothing behind.
class ListsTest : public testing::Test {
 protected:
  void SetUp() override { reader_reset(); }
  void TearDown() override { reader_reset(); }
};

TEST_F(ListsTest, FileOrder) {
  // Each class is opened first, then given its client list and its name. The clients x, y and z
  // come after b, so they must all land in b, the class opened last.
  for (const char *name : {"a", "b"}) {
    ASSERT_EQ(open_next_class(), 1);
    init_clients_list();
    set_class_name(name);
  }
  for (const char *name : {"x", "y", "z"}) {
    ASSERT_EQ(open_next_client(), 1);
    set_client_name(name);
  }
  std::string order;
  for (q_class *q = classes_list.get(); q; q = q->next.get()) {
    order += q->name + "(";
    for (q_client *c = q->clients_list.get(); c; c = c->next.get()) order += c->name;
    order += ")";
  }
  EXPECT_EQ(order, "a()b(xyz)");
  EXPECT_EQ(crt_class, classes_list->next.get());
  EXPECT_EQ(crt_client->name, "z");
}

TEST_F(ListsTest, FieldCodes) {
  open_next_class();
  init_clients_list();
  set_class_name("c");
  EXPECT_EQ(crt_class->que, "pfifo limit 5");
  // Each value equals its code, so a number stored in the wrong field shows up below. The calls
  // return 1 even for 0 and -1.
  for (int code : {1000, 101, 102, 103, 104, 105, 106, 0, -1})
    EXPECT_EQ(insert_in_class(code, code), 1);
  // A text for the numeric limit also returns 1, yet the limit must still be 101 below.
  EXPECT_EQ(insert_in_class_str(FIELD_LIMIT, "x"), 1);
  EXPECT_EQ(insert_in_class_str(FIELD_QUE, "sfq"), 1);
  EXPECT_EQ(crt_class->bandwidth, 1000);
  EXPECT_EQ(crt_class->limit, 101);
  EXPECT_EQ(crt_class->burst, 102);
  EXPECT_EQ(crt_class->priority, 103);
  EXPECT_EQ(crt_class->que, "sfq");

  open_next_client();
  for (int code : {1000, 101, 102, 103, 104, 105, 106, 0})
    EXPECT_EQ(insert_in_client(code, code), 1);
  const q_client &c = *crt_client;
  EXPECT_EQ(c.bandwidth, 1000);
  EXPECT_EQ(c.limit, 101);
  EXPECT_EQ(c.burst, 102);
  EXPECT_EQ(c.priority, 103);
  EXPECT_EQ(c.mark, 105);
  EXPECT_EQ(c.upload, 106);
  // None of the codes above may disturb the ttl or the name, which keep their starting values.
  EXPECT_EQ(c.ttl, 0);
  EXPECT_EQ(c.name, "");
}

TEST_F(ListsTest, EntriesKeepTheirText) {
  open_next_class();
  init_clients_list();
  set_class_name("c");
  open_next_client();
  // 11 + 200 = 211 characters, so a fixed short buffer would cut it. The trailing blank and tab of
  // the other entries must survive too.
  std::string long_entry = "10.0.0.0/8 " + std::string(200, '1');
  insert_dst_in_client("10.0.0.0/8 80 ");
  insert_dst_in_client(long_entry.c_str());
  insert_src_in_client("1.2.3.4/32\t");
  EXPECT_EQ(crt_client->dst_nr, 2);
  EXPECT_EQ(crt_client->src_nr, 1);
  EXPECT_EQ(crt_client->dst[0], "10.0.0.0/8 80 ");
  EXPECT_EQ(crt_client->dst[1], long_entry);
  EXPECT_EQ(crt_client->src[0], "1.2.3.4/32\t");
}

TEST_F(ListsTest, FreeAndBuildAgain) {
  open_next_class();
  init_clients_list();
  set_class_name("old");
  free_classes_list();
  EXPECT_EQ(classes_list, nullptr);
  init_classes_list();
  open_next_class();
  init_clients_list();
  set_class_name("new");
  EXPECT_EQ(classes_list->name, "new");
  EXPECT_EQ(classes_list->next, nullptr);
}

}  // namespace
