#include "filter_places.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format.h"
#include "id_assignment.h"
#include "lists.h"
#include "test_lists.h"

namespace {

// Class "k" with one client per address, named by it: "a=10.0.0.1/32".
// An address with a blank gets a port; "@6" an IPv6 prefix; a client with
// "^" an upload limit (a police rule).
void build(const std::vector<std::string> &clients) {
  free_classes_list();
  init_classes_list();
  add_class("k", {8, 8, 0, 1});
  for (const std::string &c : clients) {
    const std::size_t eq = c.find('=');
    const std::string name = c.substr(0, eq);
    const std::string dst = c.substr(eq + 1);
    const bool upload = name.back() == '^';
    add_client({.name = name.c_str(), .dst = {dst.c_str()}, .upload = upload ? 64 : 0});
  }
}

// Every client's places, "prio:node" in hex, by client.
std::string places() {
  std::string text;
  for (const q_client *c = classes_list->clients_list.get(); c; c = c->next.get()) {
    text += c->name + "=";
    for (const std::uint32_t p : c->filter_places) text += format("%x:%x,", p >> 16, p & 0xffff);
    for (const std::uint32_t p : c->police_places) text += format("p%x:%x,", p >> 16, p & 0xffff);
    text += ' ';
  }
  return text;
}

struct placed {
  std::string places, text;
  std::size_t moved = 0;
};

// Numbers and places the lists by the assignment `text`, as bandgen --ids
// does with each configuration it reads.
placed place(const std::string &text, bool as_kernel = false) {
  id_assignment ids;
  filter_places p;
  std::string error;
  EXPECT_TRUE(ids.parse(text, error)) << error;
  EXPECT_TRUE(p.parse(text, error)) << error;
  EXPECT_TRUE(ids.number_lists(error)) << error;
  placed out;
  EXPECT_TRUE(p.place_lists(as_kernel, out.moved, error)) << error;
  out.places = places();
  out.text = id_assignment::text_of_lists() + p.text();
  return out;
}

class filter_places_test : public ::testing::Test {
  fresh_lists lists_;
};

TEST_F(filter_places_test, the_file_names_each_line_and_places_it_again_the_same) {
  build({"a^=10.0.0.1/32", "b=10.0.0.2/32 80,443", "c=2001:db8::/56"});
  const placed first = place("");
  EXPECT_EQ(first.places, "a^=1:2,p1:2, b=1:4,1:6, c=8000:2, ");
  EXPECT_EQ(first.text,
            "1:0x20 class k\n1:0x21 client a^ k\n1:0x22 client b k\n1:0x23 client c k\n"
            "filter 1 0x2 a^ k dst 10.0.0.1/32\n"
            "filter 1 0x4 b k dst 10.0.0.2/32 dport 80\n"
            "filter 1 0x6 b k dst 10.0.0.2/32 dport 443\n"
            "filter 32768 0x2 c k dst 2001:db8::/56\n"
            "police 1 0x2 a^ k 10.0.0.1/32\n");
  const placed again = place(first.text);
  EXPECT_EQ(again.places, first.places);
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(again.moved, 0u);
}

// A table of edits of one class: every line that stays keeps its place,
// and a new line goes between its neighbours.
TEST_F(filter_places_test, edits_keep_every_other_place) {
  const std::vector<std::string> base{"a=10.0.0.1/32", "b=10.0.0.2/32", "c=10.0.0.3/32",
                                      "d=10.0.0.4/32"};
  struct edit_case {
    const char *what;
    std::vector<std::string> clients;
    const char *places;
  };
  const edit_case cases[] = {
      {"insert at the front",
       {"n=10.0.1.1/32", "a=10.0.0.1/32", "b=10.0.0.2/32", "c=10.0.0.3/32", "d=10.0.0.4/32"},
       "n=1:1, a=1:2, b=1:4, c=1:6, d=1:8, "},
      {"insert in the middle",
       {"a=10.0.0.1/32", "b=10.0.0.2/32", "n=10.0.1.1/32", "c=10.0.0.3/32", "d=10.0.0.4/32"},
       "a=1:2, b=1:4, n=1:5, c=1:6, d=1:8, "},
      {"remove from the middle",
       {"a=10.0.0.1/32", "c=10.0.0.3/32", "d=10.0.0.4/32"},
       "a=1:2, c=1:6, d=1:8, "},
      {"an entry changed: a new line",
       {"a=10.0.0.1/32", "b=10.0.0.9/32", "c=10.0.0.3/32", "d=10.0.0.4/32"},
       "a=1:2, b=1:4, c=1:6, d=1:8, "},
      {"a client moved down: placed again between its new neighbours",
       {"a=10.0.0.1/32", "c=10.0.0.3/32", "d=10.0.0.4/32", "b=10.0.0.2/32"},
       "a=1:2, c=1:6, d=1:8, b=1:a, "},
  };
  build(base);
  const std::string text = place("").text;
  for (const edit_case &c : cases) {
    build(c.clients);
    EXPECT_EQ(place(text).places, c.places) << c.what;
  }
}

// Two inserts at one spot, then a third: the slot between neighbours is
// used up, and the smallest stretch moves (and is said to).
TEST_F(filter_places_test, no_room_moves_the_smallest_stretch) {
  build({"a=10.0.0.1/32", "b=10.0.0.2/32", "c=10.0.0.3/32"});
  std::string text = place("").text;
  build({"a=10.0.0.1/32", "n=10.0.1.1/32", "b=10.0.0.2/32", "c=10.0.0.3/32"});
  placed p = place(text);
  EXPECT_EQ(p.places, "a=1:2, n=1:3, b=1:4, c=1:6, ");
  build({"a=10.0.0.1/32", "n=10.0.1.1/32", "m=10.0.1.2/32", "b=10.0.0.2/32", "c=10.0.0.3/32"});
  p = place(p.text);
  EXPECT_EQ(p.places, "a=1:2, n=1:3, m=1:4, b=1:5, c=1:6, ");
  EXPECT_EQ(p.moved, 1u);
}

// An assignment without places (a device applied before they were kept):
// the device's lines are where the kernel put them, priority blocks of
// 2,048 from node 0x800, IPv4 and IPv6 and each list apart.
TEST_F(filter_places_test, as_the_kernel_placed_them) {
  std::vector<std::string> clients;
  for (int i = 0; i < 2050; ++i) clients.push_back(format("c%d^=", i) + host_address(0, i));
  clients.push_back("six=2001:db8::/48");
  build(clients);
  const placed p = place("", true);
  // The lists are left to the kernel, and the file says where it puts them.
  EXPECT_EQ(p.places.substr(0, 15), "c0^= c1^= c2^= ");
  EXPECT_NE(p.text.find("filter 1 0x800 c0^ k dst 10.0.0.0/32\n"), std::string::npos);
  EXPECT_NE(p.text.find("filter 1 0xfff c2047^ k"), std::string::npos);
  EXPECT_NE(p.text.find("filter 2 0x800 c2048^ k"), std::string::npos);
  EXPECT_NE(p.text.find("police 2 0x800 c2048^ k"), std::string::npos);
  EXPECT_NE(p.text.find("filter 32768 0x800 six k"), std::string::npos);
  // A client inserted at the front then finds room below 0x800.
  clients.insert(clients.begin(), "n=10.9.0.1/32");
  build(clients);
  const placed next = place(p.text);
  EXPECT_EQ(next.places.substr(0, 27), "n=1:400, c0^=1:800,p1:800, ");
  EXPECT_EQ(next.moved, 0u);
}

TEST_F(filter_places_test, same_client_and_match_twice_are_told_apart_by_order) {
  build({"a=10.0.0.1/32", "a=10.0.0.1/32"});
  const std::string text = place("").text;
  build({"a=10.0.0.1/32", "n=10.0.0.7/32", "a=10.0.0.1/32"});
  EXPECT_EQ(place(text).places, "a=1:2, n=1:3, a=1:4, ");
}

TEST_F(filter_places_test, reading_the_file) {
  struct read_case {
    const char *text;
    const char *error;  // empty when it reads
  };
  const read_case cases[] = {
      {"1:0x20 class k\n1:0x21 client a k\n", ""},  // written before places were kept
      {"filter 1 0x2 a k dst 10.0.0.1/32\npolice 1 0x2 a k 10.0.0.1/32\n", ""},
      {"filter 1 0x2 a k\n",
       "line 1: not \"filter PRIO 0xNODE CLIENT CLASS MATCH\" or \"police PRIO 0xNODE CLIENT "
       "CLASS ADDRESS\""},
      {"filter 1 2 a k dst 10.0.0.1/32\n", "line 1: not"},
      {"filter 1 0x1000 a k dst 10.0.0.1/32\n", "line 1: not"},
      {"filter 0 0x2 a k dst 10.0.0.1/32\n", "line 1: not"},
      {"filter 1 0x2 a k dst 10.0.0.1/32\n\nfilter 1 0x2 b k dst 10.0.0.2/32\n",
       "line 3: filter place 1 0x2 is given twice"},
  };
  for (const read_case &c : cases) {
    filter_places p;
    id_assignment ids;
    std::string error;
    EXPECT_TRUE(ids.parse(c.text, error)) << c.text << error;
    EXPECT_EQ(p.parse(c.text, error), !*c.error) << c.text;
    if (*c.error) {
      EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.text;
    }
  }
}

}  // namespace
