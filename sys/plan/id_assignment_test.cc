/*
 * Checks that ids follow names through edits, that the written text numbers the same lists alike,
 * and that bad files and impossible requests are refused with the exact message. A short string is
 * built into the global lists, number_lists gives them minors, and a walk reads the minors back as
 * one string to compare. Building replaces the lists, while an id_assignment object lives on
 * between builds and is what carries ids from one configuration to the next.
 */
#include "id_assignment.h"

#include <gtest/gtest.h>

#include <sstream>

#include "class_ids.h"
#include "format.h"
#include "numbering.h"
#include "test_lists.h"

namespace {

// "A:a,b B:c": classes A and B, A with clients a and b; "a=40" is a client
// a that asks for id 40 (decimal, as the file writes it).
void build(const std::string &config) {
  // The former lists go first, so one test can build many configurations in turn.
  free_classes_list();
  init_classes_list();
  std::istringstream classes(config);
  std::string one;
  while (classes >> one) {
    // Without a colon find gives npos, so the substr below takes the whole word as the class name
    // and the class gets no clients.
    const std::size_t colon = one.find(':');
    add_class(one.substr(0, colon).c_str(), {8, 8, 0, 1});
    if (colon == std::string::npos) continue;
    std::istringstream clients(one.substr(colon + 1));
    std::string name;
    while (std::getline(clients, name, ',')) {
      const std::size_t equals = name.find('=');
      add_client({.name = name.substr(0, equals).c_str()});
      // The call names no client, so it has to follow the add_client it belongs to. The number is
      // decimal: "a=64" shows up as 40 in the minors.
      if (equals != std::string::npos)
        insert_in_client(FIELD_ID, std::stoi(name.substr(equals + 1)));
    }
  }
}

// The minors of the walk, in hex without 0x: "20 21 22".
std::string minors() {
  struct collect {
    std::string text;
    // A class is put before its clients, so "A:a B:b" reads as A, a, B, b.
    void put(unsigned int m) { text += (text.empty() ? "" : " ") + format("%x", m); }
    void open_class(const q_class &, unsigned int m) { put(m); }
    void client(const q_client &, unsigned int, unsigned int m) { put(m); }
    void close_class(const q_class &) {}
  } c;
  walk_numbered(c);
  return c.text;
}

struct edit_case {
  const char *what;
  // Each configuration is numbered by the assignment the one before left.
  std::vector<std::pair<std::string, std::string>> steps;  // configuration, minors
};

class IdAssignment : public testing::Test {
  // A fixture object is made for each test, so this member is constructed and destroyed around
  // every one of them.
  fresh_lists lists;
};

TEST_F(IdAssignment, KeepsIdsAcrossEdits) {
  // Two cases traced. In "A:n,a,b B:c" the old entries take back 20 to 24 and n gets 25, the
  // lowest left. In "A:a=64,b B:c=33,d" the clients a and c get 40 and 21 first, then the classes
  // A and B take 20 and 22, and b and d are left with 23 and 24.
  const std::vector<edit_case> cases = {
      {"no assignment: by position", {{"A:a,b B:c C", "20 21 22 23 24 25"}}},
      {"an insert at the front takes a free id",
       {{"A:a,b B:c", "20 21 22 23 24"}, {"A:n,a,b B:c", "20 25 21 22 23 24"}}},
      {"a removed id is the next one given",
       {{"A:a,b,c B:d", "20 21 22 23 24 25"},
        {"A:a,c B:d", "20 21 23 24 25"},
        {"A:a,c B:d,e", "20 21 23 24 25 22"}}},
      {"a move is a removal and an addition",
       {{"A:a,b B:c", "20 21 22 23 24"}, {"A:b B:c,a", "20 22 23 24 21"}}},
      {"a renamed class and its clients are new",
       {{"A:a B:b", "20 21 22 23"}, {"X:a B:b", "20 21 22 23"}, {"X:a,z B:b", "20 21 24 22 23"}}},
      {"a class moved in the file keeps its ids",
       {{"A:a B:b", "20 21 22 23"}, {"B:b A:a", "22 23 20 21"}}},
      {"repeated client names go by their order",
       {{"A:x,x", "20 21 22"}, {"A:x,y,x", "20 21 23 22"}, {"A:y,x", "20 23 21"}}},
      {"repeated class names go by their order", {{"A:a A:a", "20 21 22 23"}, {"A:a", "20 21"}}},
      // 64 is 0x40, 33 is 0x21.
      {"asked ids first, the classes on the lowest ids left, then the clients",
       {{"A:a=64,b B:c=33,d", "20 40 23 22 21 24"}}},
      {"an asked id moves whoever kept it",
       {{"A:a,b B:c", "20 21 22 23 24"}, {"A:a,b B:c=33", "20 24 22 23 21"}}},
      {"an asked id taken away leaves the client where it was",
       {{"A:a=64,b", "20 40 21"}, {"A:a,b", "20 40 21"}}},
      {"an asked id given up is free again",
       {{"A:a=64,b", "20 40 21"},
        {"A:a=65,b,c", "20 41 21 22"},
        {"A:a=65,b,c,d", "20 41 21 22 23"},
        {"A:a=65,b,c,d,e,f", "20 41 21 22 23 24 25"}}},
      {"a repeated name that asks for an id keeps its place in the order",
       {{"A:x,x", "20 21 22"}, {"A:x=64,x", "20 40 22"}}},
      {"a class keeps its id beside asked ones",
       {{"A:a B:b", "20 21 22 23"}, {"A:a=34 B:b=35", "20 22 21 23"}}},
  };
  for (const edit_case &c : cases) {
    // One object for all steps of a case, so each step starts from the minors the last one gave; a
    // new one per case keeps cases apart.
    id_assignment ids;
    for (const auto &[config, expected] : c.steps) {
      build(config);
      std::string error;
      ASSERT_TRUE(ids.number_lists(error)) << c.what << ": " << error;
      EXPECT_EQ(minors(), expected) << c.what << ", " << config;
      // What the file holds numbers the same lists the same way.
      id_assignment reread;
      // The text must be taken before reread numbers the lists, since that clears their minors.
      // What minors() then returns comes from the text alone.
      ASSERT_TRUE(reread.parse(id_assignment::text_of_lists(), error)) << error;
      ASSERT_TRUE(reread.number_lists(error));
      EXPECT_EQ(minors(), expected) << c.what << ", " << config << ", reread";
    }
  }
}

TEST_F(IdAssignment, FileText) {
  build("office:boss,lab web");
  id_assignment ids;
  std::string error;
  ASSERT_TRUE(
      ids.parse("# kept by bandshape-apply\n\n1:0x30 client lab office\n"
                "1:0x2f class web\n1:0x22 class office\n",
                error))
      << error;
  // boss is not in the text and takes 0x20, the lowest free minor, though its class holds 0x22.
  // The output follows the configuration, not the order of the lines read.
  ASSERT_TRUE(ids.number_lists(error));
  EXPECT_EQ(id_assignment::text_of_lists(),
            "1:0x22 class office\n1:0x20 client boss office\n1:0x30 client lab office\n"
            "1:0x2f class web\n");
}

// The hashed layout's table lines ride along: read whatever order they
// stand in, kept by their network's name, and written after the classes.
TEST_F(IdAssignment, TableLines) {
  build("office:boss");
  id_assignment ids;
  std::string error;
  ASSERT_TRUE(
      ids.parse("u32 0x7fe egress6 dst fd01::/32 1 -\n1:0x20 class office\n"
                "u32  0x9 egress dst - 1 10.88.1.0/24\n",
                error))
      << error;
  // Found although the file has two spaces after u32.
  EXPECT_EQ(ids.tables().id_of("egress dst - 1 10.88.1.0/24"), 9);
  EXPECT_EQ(ids.tables().id_of("egress6 dst fd01::/32 1 -"), 0x7fe);
  // A network that the file does not name gives 0, which is no valid table id.
  EXPECT_EQ(ids.tables().id_of("egress dst - 2 10.88.1.0/24"), 0);
  ASSERT_TRUE(ids.number_lists(error));
  // Table 0x9 comes out first although it was read second, and numbering the lists has not
  // disturbed either.
  EXPECT_EQ(ids.tables().text(),
            "u32 0x9 egress dst - 1 10.88.1.0/24\nu32 0x7fe egress6 dst fd01::/32 1 -\n");
}

// The shard lines ride along as the table lines do; a file without them
// keeps no shards.
TEST_F(IdAssignment, ShardLines) {
  build("office:boss web");
  id_assignment ids;
  std::string error;
  ASSERT_TRUE(
      ids.parse("1:0x20 class office\nshards 4\nshard 3 web\n1:0x21 client boss office\n"
                "shard 0 office\nshard 2 web\n",
                error))
      << error;
  // Starts at a value no line holds, so the 2 expected below must have been written by shard_of.
  unsigned int shard = 9;
  EXPECT_EQ(ids.shards().count(), 4u);
  EXPECT_TRUE(ids.shards().shard_of("web", 1, shard));
  EXPECT_EQ(shard, 2u);  // the second class of that name
  // Equal names are counted from 0: the two web lines answer to 0 and 1, and 2 finds nothing.
  EXPECT_FALSE(ids.shards().shard_of("web", 2, shard));
  ASSERT_TRUE(ids.number_lists(error));
  EXPECT_EQ(ids.shards().text(), "shards 4\nshard 3 web\nshard 0 office\nshard 2 web\n");
  // Parsing again with the same object must clear the shards read before, not add to them.
  ASSERT_TRUE(ids.parse("1:0x20 class office\n", error)) << error;
  EXPECT_TRUE(ids.shards().empty());
  EXPECT_EQ(ids.shards().text(), "");
}

TEST_F(IdAssignment, RefusedFiles) {
  // Blank lines count in the line number. "1:0x2g" gets the range message because a malformed
  // minor is read as 0, and "u32 9" is refused for want of the 0x.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"1:0x20 class\n", "line 1: not \"1:0xMINOR class NAME\" or \"1:0xMINOR client NAME CLASS\""},
      {"\n1:0x20 client a\n",
       "line 2: not \"1:0xMINOR class NAME\" or \"1:0xMINOR client NAME CLASS\""},
      {"0x20 class a\n", "line 1: class id 0x20 is outside 1:0x20 to 1:0xfffe"},
      {"1:0x10 class a\n", "line 1: class id 1:0x10 is outside 1:0x20 to 1:0xfffe"},
      {"1:0xffff class a\n", "line 1: class id 1:0xffff is outside 1:0x20 to 1:0xfffe"},
      {"1:0x2g class a\n", "line 1: class id 1:0x2g is outside 1:0x20 to 1:0xfffe"},
      {"1:0x20 class a\n1:0x20 client b a\n", "line 2: class id 1:0x20 is given twice"},
      {"u32 0x9\n", "line 1: not \"u32 0xTABLE NETWORK\" with a table id from 0x1 to 0x7ff"},
      {"u32 0x0 egress dst - 1 -\n",
       "line 1: not \"u32 0xTABLE NETWORK\" with a table id from 0x1 to 0x7ff"},
      {"u32 0x800 egress dst - 1 -\n",
       "line 1: not \"u32 0xTABLE NETWORK\" with a table id from 0x1 to 0x7ff"},
      {"1:0x20 class a\nu32 9 egress dst - 1 -\n",
       "line 2: not \"u32 0xTABLE NETWORK\" with a table id from 0x1 to 0x7ff"},
  };
  constexpr const char *bad_shard =
      "not \"shards COUNT\" with a count from 1 to 14, or after it \"shard SHARD CLASS\" with a "
      "shard below the count";
  // The number is the line at which parsing stops, so an error in the second line also shows that
  // the first was accepted.
  const std::vector<std::pair<const char *, int>> shard_cases = {
      {"shard 0 a\nshards 2\n", 1},  // a class's shard before the count
      {"shards 2\nshard 2 a\n", 2},  // not below the count
      {"shards 2\nshards 2\n", 2},   // the count twice
      {"shards 0\n", 1},
      {"shards 15\n", 1},
      {"shards 2\nshard -1 a\n", 2},
      {"shards\n", 1},
      {"shards 2\nshard 1\n", 2},
      {"shards 2\nshard 1 a b\n", 2},
  };
  for (const auto &[text, line] : shard_cases) {
    id_assignment ids;
    std::string error;
    EXPECT_FALSE(ids.parse(text, error)) << text;
    EXPECT_EQ(error, format("line %d: %s", line, bad_shard)) << text;
  }
  for (const auto &[text, message] : cases) {
    id_assignment ids;
    std::string error;
    EXPECT_FALSE(ids.parse(text, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

TEST_F(IdAssignment, RefusedAskedIds) {
  // The limits 32 and 65534 are 0x20 and 0xfffe, tried here from just outside. When two clients
  // ask for 40, the first in list order has it and the message names the second.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"A:a=31", "client a in class A asks for id 31, outside 32 to 65534\n"},
      {"A:a=65535", "client a in class A asks for id 65535, outside 32 to 65534\n"},
      {"A:a=0", "client a in class A asks for id 0, outside 32 to 65534\n"},
      {"A:a=40 B:b=40",
       "client b in class B asks for id 40, which another client asked for first\n"},
  };
  for (const auto &[config, message] : cases) {
    build(config);
    id_assignment ids;
    std::string error;
    EXPECT_FALSE(ids.number_lists(error)) << config;
    EXPECT_EQ(error, message) << config;
  }
  build("A:a,b");
  EXPECT_FALSE(id_assignment::lists_ask_ids());
  // The request is on the second client, so the search has to go past one that asks for nothing.
  // No numbering is needed beforehand.
  build("A:a,b=32");
  EXPECT_TRUE(id_assignment::lists_ask_ids());
}

TEST_F(IdAssignment, MoreEntriesThanIds) {
  build("A");
  // As many clients as there are minors, and class A makes one entry too many: 65503 + 1 = 65504,
  // so the last minor needed would be 31 + 65504 = 65535, that is last_minor + 1.
  for (unsigned int i = 0; i < last_minor - first_minor + 1; ++i) add_client({});
  id_assignment ids;
  std::string error;
  EXPECT_FALSE(ids.number_lists(error));
  EXPECT_EQ(error, minor_overflow_message(last_minor + 1));
}

}  // namespace
