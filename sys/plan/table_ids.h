// The hashed layout's table numbers that stay with their network (bandgen
// --hashed --ids FILE), kept in the id assignment's file beside the class
// ids, one line a table:
//   u32 0x9 egress dst - 1 10.88.1.0/24
// the table id, then the network's name as the layout gives it (the list,
// the address field, the run's scope, which run of that window, the
// network; "-" for none). A file without such lines is read as before,
// and the layout then numbers its tables as it does without the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class kept_tables {
 public:
  // One line's words after "u32": false for an id outside the tables a
  // layout may give, or a name without words.
  bool add_line(std::string_view id_word, std::string_view name);

  // The id kept for a network, or 0.
  std::uint16_t id_of(const std::string &name) const;
  void keep(const std::string &name, std::uint16_t id) { ids_[name] = id; }

  bool empty() const { return ids_.empty(); }
  void clear() { ids_.clear(); }

  // The lines of the file, in the names' order.
  std::string text() const;

 private:
  std::map<std::string, std::uint16_t> ids_;
};
