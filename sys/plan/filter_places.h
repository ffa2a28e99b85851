// Filter places that stay with their lines: in the default layout, which
// priority and node each filter line and police rule of the lists has,
// kept in the id assignment's file (id_assignment.h) beside the class ids,
// so that a line inserted or removed in the middle of a list moves no
// other line and the update touches only its own node. Each line is known
// by its client, its class and its match:
//   filter 1 0x2 boss office dst 10.0.0.1/32 dport 80
//   filter 32768 0x2 boss office dst 2001:db8::/56
//   police 1 0x2 boss office 10.0.0.1/32
// (the priority in decimal, the node in hex; a police rule is the match of
// the IFB's filter in its stead with upload shaping on an IFB device). The
// n-th line of one client, class and match takes the n-th place kept for
// it. The lines of a client that moves to another class are new lines.
// A file without such lines (one written before places were kept) still
// reads; its lists were placed by the kernel.
//
// Placing the lists: the lines that kept a place keep it, as long as the
// places rise in file order (place_runs.h); the others take free places
// between their neighbours. A fresh apply and an update that number by the
// same assignment thus give every node the same handle.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "place_runs.h"

class filter_places {
 public:
  // Whether a line of the file whose first word is `word` is a place, which
  // the class id assignment leaves to this one.
  static bool owns(std::string_view word) { return word == "filter" || word == "police"; }

  // Reads the place lines of an assignment file's text; other lines are
  // skipped. False, with `error` naming the line, for a place line not in
  // the form above or a place given twice in one list.
  bool parse(std::string_view text, std::string &error);

  bool empty() const { return filters_.lines.empty() && police_.lines.empty(); }

  // Gives every filter line and police rule of the numbered lists its place
  // (q_client::filter_places and police_places), and takes the lists'
  // places as this assignment. With `as_kernel` every line takes the place
  // the kernel gives it when a list leaves the handles to it, and the
  // lists are left to the kernel (their places empty), which gives the
  // same handles. False, with `error`, when a list
  // needs more priorities than it may have. `moved` gets the number of
  // lines that held a place and were given another one.
  bool place_lists(bool as_kernel, std::size_t &moved, std::string &error);

  // The lists' places as the file holds them, in list order: valid after
  // place_lists, until the lists change.
  const std::string &text() const { return text_; }

 private:
  struct list {
    // Places by "class client match", in order of appearance.
    std::unordered_map<std::string, std::vector<filter_place>> lines;
    // The priorities held, ascending, below ipv6_first_prio and from it.
    std::vector<unsigned int> held4, held6;
  };
  static bool parse_line(const std::vector<std::string_view> &words, list &into);

  list filters_, police_;
  std::string text_;
};
