// The sqm cell as a client's leaf queue: the words device lists use, what
// the reader's table of kinds refuses, and the cell --export writes back.
#include "sqm.h"

#include <gtest/gtest.h>

namespace {

// The third field of a case is the que when the cell is accepted and the whole problem text when
// it is refused, so a change of wording in sqm.cc shows up here.
TEST(Sqm, MapsTheUsualWordsAndRefusesWhatTheReaderWould) {
  struct sqm_case {
    const char *cell;
    bool ok;
    const char *que_or_problem;
  };
  // The refused cells fall at different tests. The colon of "1:" and the semicolon of
  // "cake;reboot" fail on characters, before any kind is looked up. "htb" and "fq_codel.x" have
  // permitted characters and fail as kinds. "none fq_codel" fails there too, since none counts
  // only as the whole cell. "1.5" is made of permitted characters and fails as the value of limit.
  const sqm_case cases[] = {
      // No queue of its own: the fifo every client gets.
      {"", true, ""},
      {"  ", true, ""},
      {"none", true, ""},
      {"None", true, ""},
      {"fq_codel", true, "fq_codel"},
      {"cake", true, "cake"},
      {"CAKE  diffserv4", true, "cake diffserv4"},
      {"fq_codel target 5ms interval 100ms ecn", true, "fq_codel target 5ms interval 100ms ecn"},
      {"tbf rate 2mbit burst 10kb latency 50ms", true, "tbf rate 2mbit burst 10kb latency 50ms"},
      {"pfifo limit 100", true, "pfifo limit 100"},
      {"none fq_codel", false,
       "names no leaf queue the configuration takes: none, or one of pfifo, pfifo_head_drop, "
       "bfifo, tbf, codel, fq_codel, pie, fq_pie, sfq, fq and cake, with its options"},
      {"htb", false,
       "names no leaf queue the configuration takes: none, or one of pfifo, pfifo_head_drop, "
       "bfifo, tbf, codel, fq_codel, pie, fq_pie, sfq, fq and cake, with its options"},
      {"tbf", false, "gives tbf no parameter, which tc refuses"},
      {"cake DIFFSERV4", false, "gives cake the option DIFFSERV4, which cake does not take"},
      {"fq_codel handle 1:", false,
       "is not a leaf queue of tc words (letters, digits, '_', '.', '-')"},
      {"fq_codel dev eth0", false, "gives fq_codel the option dev, which fq_codel does not take"},
      {"fq_codel target", false, "gives fq_codel's option target no value of its form"},
      {"fq_codel limit 1.5", false, "gives fq_codel's option limit no value of its form"},
      {"fq_codel.x", false,
       "names no leaf queue the configuration takes: none, or one of pfifo, pfifo_head_drop, "
       "bfifo, tbf, codel, fq_codel, pie, fq_pie, sfq, fq and cake, with its options"},
      {"cake;reboot", false, "is not a leaf queue of tc words (letters, digits, '_', '.', '-')"},
  };
  for (const sqm_case &c : cases) {
    const sqm_reading r = read_sqm(c.cell);
    EXPECT_EQ(r.ok, c.ok) << c.cell;
    // A refused cell is compared by its problem, so its que is not looked at.
    EXPECT_EQ(c.ok ? r.que : r.problem, c.que_or_problem) << c.cell;
  }
}

// A queue equal to the one the import would give comes back as an empty cell, and the next import
// gives it again.
TEST(Sqm, ExportsTheImportsOwnFifoAsNoQueue) {
  // 100 Mbit/s: the fifo of 20 ms is 167 packets.
  EXPECT_EQ(sqm_cell("pfifo limit 167", 100000), "");
  // One packet more is a queue of the client's own and has to survive the export.
  EXPECT_EQ(sqm_cell("pfifo limit 168", 100000), "pfifo limit 168");
  EXPECT_EQ(sqm_cell("cake diffserv4", 100000), "cake diffserv4");
  // No que at all differs from the fifo's words but is empty already, so the cell is the same.
  EXPECT_EQ(sqm_cell("", 100000), "");
}

}  // namespace
