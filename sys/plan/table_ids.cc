/*
 * Turns lines of table ids and network names into a map and back: add_line checks and stores one
 * line, id_of looks a name up, and text prints the map in name order.
 */
#include "table_ids.h"

#include "format.h"
#include "u32_ids.h"

namespace {

constexpr const char *table_format = "u32 0x%x %s\n";

}  // namespace

bool kept_tables::add_line(std::string_view id_word, std::string_view name) {
  constexpr std::string_view prefix = "0x";
  // At most three hex digits, so id stays within 0xfff and cannot overflow.
  if (name.empty() || !id_word.starts_with(prefix) || id_word.size() == prefix.size() ||
      id_word.size() > prefix.size() + 3)
    return false;
  unsigned int id = 0;
  for (const char ch : id_word.substr(prefix.size())) {
    const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                      : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                               : -1;
    if (digit < 0) return false;
    id = id * 16 + static_cast<unsigned int>(digit);
  }
  // 0 is id_of's answer for an unknown name; 0x7ff is the largest id accepted.
  if (id == 0 || id > last_own_table) return false;
  ids_[std::string(name)] = static_cast<std::uint16_t>(id);
  return true;
}

std::uint16_t kept_tables::id_of(const std::string &name) const {
  const auto found = ids_.find(name);
  return found == ids_.end() ? 0 : found->second;
}

std::string kept_tables::text() const {
  std::string out;
  for (const auto &[name, id] : ids_) out += format(table_format, unsigned{id}, name.c_str());
  return out;
}
