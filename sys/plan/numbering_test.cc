/*
 * Checks that classes and clients draw on one run of ids, and pins the overflow message's exact
 * text.
 */
#include "numbering.h"

#include <gtest/gtest.h>

#include "test_lists.h"

namespace {

class Numbering : public testing::Test {
  fresh_lists lists;
};

TEST_F(Numbering, LastMinorCountsClassesAndClients) {
  EXPECT_EQ(last_minor_needed(), first_minor - 1);
  add_class("A", {8, 8, 0, 1});
  add_client({});
  add_client({});
  add_class("B", {8, 8, 0, 1});
  add_class("C", {8, 8, 0, 1});
  add_client({});
  // Three classes and three clients take six ids in all: 0x1f + 6 = 0x25.
  EXPECT_EQ(last_minor_needed(), 0x25u);
}

TEST_F(Numbering, OverflowMessage) {
  // 0xffff is one past last_minor, the smallest need that overflows.
  EXPECT_EQ(minor_overflow_message(0xffff),
            "bandgen: 65504 classes and clients need class ids up to 1:0xffff, but they end at "
            "1:0xfffe, since a client's leaf queue takes its id as handle and ffff: is the "
            "ingress qdisc's (at most 65503 classes and clients)\n");
}

}  // namespace
