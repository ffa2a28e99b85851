/*
 * Holds each class's shard twice: in a list whose order text() writes out, and in an index by name
 * that shard_of() looks up. add_line() and keep() fill both in the same order, or the two would
 * disagree.
 */
#include "shard_keep.h"

#include "format.h"
#include "shards.h"

namespace {

constexpr const char *count_format = "shards %u\n";
constexpr const char *class_format = "shard %u %s\n";

// A plain decimal below `bound`, or false.
bool small_number(std::string_view word, unsigned int bound, unsigned int &value) {
  // Two digits at most keep the value within 99, so the sum cannot overflow; 07 passes as 7.
  if (word.empty() || word.size() > 2) return false;
  value = 0;
  for (const char ch : word) {
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + static_cast<unsigned int>(ch - '0');
  }
  return value < bound;
}

}  // namespace

bool kept_shards::add_line(const std::vector<std::string_view> &words) {
  unsigned int n = 0;
  if (words.size() == 2 && words[0] == "shards") {
    // The bound is exclusive, so max_shards itself passes; 0 is refused because a zero count_
    // means nothing is kept.
    if (count_ || !small_number(words[1], max_shards + 1, n) || n == 0) return false;
    count_ = n;
    return true;
  }
  if (words.size() != 3 || words[0] != "shard" || !count_ || !small_number(words[1], count_, n))
    return false;
  classes_.emplace_back(std::string(words[2]), n);
  // After lines giving office shard 2 and then 0, its vector is {2, 0}, so nth 1 finds 0.
  by_name_[classes_.back().first].push_back(n);
  return true;
}

bool kept_shards::shard_of(const std::string &name, unsigned int nth, unsigned int &shard) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end() || nth >= found->second.size()) return false;
  shard = found->second[nth];
  return true;
}

void kept_shards::keep(unsigned int count,
                       std::vector<std::pair<std::string, unsigned int>> classes) {
  clear();
  count_ = count;
  classes_ = std::move(classes);
  for (const auto &[name, shard] : classes_) by_name_[name].push_back(shard);
}

std::string kept_shards::text() const {
  if (!count_) return {};
  std::string out = format(count_format, count_);
  for (const auto &[name, shard] : classes_) out += format(class_format, shard, name.c_str());
  return out;
}
