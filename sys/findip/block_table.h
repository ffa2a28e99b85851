// An open-addressing hash table from (prefix length, network) to the last
// entry of that block: the lookup's index makes one insert per entry and
// one find per address and prefix length, and a node-based map spent more
// on allocating than on hashing.
#pragma once

#include <cstdint>
#include <vector>

class block_table {
 public:
  static constexpr std::uint32_t none = ~std::uint32_t{0};

  // Room for `count` blocks without growing.
  explicit block_table(std::size_t count);

  // The value stored for `key` (none when there is none) before `value`
  // replaces it.
  std::uint32_t exchange(std::uint64_t key, std::uint32_t value);
  std::uint32_t find(std::uint64_t key) const;

 private:
  struct slot {
    std::uint64_t key;
    std::uint32_t value;  // none: the slot is free
  };
  std::size_t home(std::uint64_t key) const;
  std::vector<slot> slots_;
  std::size_t used_ = 0;
};
