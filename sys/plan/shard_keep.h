// The shard of each class that stays with it (bandgen --shards K --ids
// FILE), kept in the id assignment's file beside the class ids: the count
// of shards, then one line a class in the order of the configuration:
//   shards 4
//   shard 2 office
// A class that moves to another shard is rebuilt in another HTB, so the
// next plan of the same count keeps every class where it was and balances
// only the classes new to it (plan_shards). A file without such lines (one
// written before shards were kept, or without --shards) is read as before,
// and the shards are then balanced as without the file.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class kept_shards {
 public:
  // Whether a line of the file whose first word is `word` is this one's.
  static bool owns(std::string_view word) { return word == "shards" || word == "shard"; }

  // One line's words: false for a line not in the form above, a count
  // given twice or out of range, or a class's shard before the count or
  // not below it.
  bool add_line(const std::vector<std::string_view> &words);

  // 0: nothing kept.
  unsigned int count() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() { *this = kept_shards{}; }

  // The shard kept for the `nth` class called `name` (0 for the first), or
  // false; a name that repeats is told apart by its order, as the class
  // ids are.
  bool shard_of(const std::string &name, unsigned int nth, unsigned int &shard) const;

  // Replaces what is kept with a plan's: `count` shards and each class's
  // shard, by name in list order.
  void keep(unsigned int count, std::vector<std::pair<std::string, unsigned int>> classes);

  // The lines of the file, in list order; empty when nothing is kept.
  std::string text() const;

 private:
  unsigned int count_ = 0;
  std::vector<std::pair<std::string, unsigned int>> classes_;
  std::unordered_map<std::string, std::vector<unsigned int>> by_name_;
};
