// The leaf queues a `que` statement may give with parameters: each kind
// with the tc words it takes and what each word's value must look like.
// The words go into the script as they stand, so this table is what keeps
// anything but a queue's own options away from the shell and from tc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a `que` statement's words (kind first) amount to: empty when
// accepted, else why and the word at fault (for a bad or missing value,
// its option).
struct que_refusal {
  enum class reason { none, unknown_kind, unknown_option, bad_value };
  reason why = reason::none;
  std::string word;
};

que_refusal check_que_words(const std::vector<std::string> &words);

// Whether `name` is a kind of the table, and whether tc takes it without a
// parameter (tbf wants at least its rate and burst). For what must name a
// leaf queue tc takes, such as a subscriber list's queue cell.
enum class que_kind_use { unknown, bare, with_parameters };
que_kind_use que_kind(std::string_view name);

// What a fifo leaf queue (pfifo, pfifo_head_drop, bfifo) with a `limit`
// holds: packets, or bytes when `bytes` is set. `known` is false for any
// other queue, whose size depends on more than one word.
struct que_capacity {
  bool known = false;
  bool bytes = false;
  unsigned long long amount = 0;
};
que_capacity leaf_capacity(std::string_view que);
