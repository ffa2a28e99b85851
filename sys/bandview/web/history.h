// The last five minutes of every record's byte rate, one column a second.
// A column is never changed once added, so a snapshot holds the window by
// value (300 shared pointers) while the poll adds the next column to its
// own copy. Rates are kept in 16 bits (a float's upper half: three
// significant digits, enough for a graph): 60,000 records take 36 MB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class rate_history {
 public:
  static constexpr std::size_t seconds = 300;
  using column = std::vector<std::uint16_t>;

  // The newest second: one rate per row, in bytes a second.
  void add(std::shared_ptr<const column> c);
  // The rate of `row` `age` seconds before the newest (0); NaN where the
  // window holds none (before the monitor ran that long, or a row the
  // column lacks).
  float at(std::size_t row, std::size_t age) const;
  std::size_t filled() const { return filled_; }
  // Every column again with row i taken from row from[i] (none where that
  // is negative or the column lacks it): for rows that moved.
  void remap(const std::vector<int> &from);

  static std::uint16_t encode(float bytes_per_second);
  static float decode(std::uint16_t v);
  static constexpr std::uint16_t none = 0xFFFF;

 private:
  std::array<std::shared_ptr<const column>, seconds> columns_{};
  std::size_t newest_ = 0;
  std::size_t filled_ = 0;
};
