// What a circuit's sqm cell becomes: the client's leaf queue, `que KIND
// PARAMS;`. Device-list exports write the queue a circuit is to get in a
// word or a few (fq_codel, cake diffserv4, none); the words go into the
// script as they stand, so the cell is held to what the reader takes:
// a kind of its table (que_kinds.h) and that kind's options.
#pragma once

#include <string>
#include <string_view>

struct sqm_reading {
  bool ok = false;
  // The que's words, one blank between them, the kind in lower case;
  // empty for a cell that asks for no queue of its own (empty, "none"),
  // whose client gets the fifo the import gives every client.
  std::string que;
  std::string problem;  // why not ok, to follow the quoted cell
};

sqm_reading read_sqm(std::string_view cell);

// The cell --export writes for a client's own que: empty for the fifo the
// import gives a client of that limit (and for none), else the words.
std::string sqm_cell(std::string_view que, int limit);
