// The ids clients ask for (`id N;`): the numbering refuses an id outside
// the classes' range or one asked twice, and a subscriber number in the
// first ids would push a class of a fresh tree onto another id, so CHECK
// names all three before bandgen is run.
#include <unordered_map>

#include "check_support.h"
#include "config_checks.h"

namespace {

constexpr const char *outside_format =
    "client %s: id %d is outside the class ids, %u to %u (1:0x%x to 1:0x%x)";
constexpr const char *twice_format = "client %s: id %d is asked for by client %s (line %d) too";
constexpr const char *class_format =
    "client %s: id %d is class %s's: the classes take the first ids, %u to %u here, before "
    "the ids clients ask for";

struct asker {
  std::string name;
  int line;
};

}  // namespace

void check_asked_ids(const source_lines &lines, diagnostics &out) {
  std::vector<std::string> classes;
  walk(
      lines, [&](const class_view &q) { classes.push_back(q.q.name); }, [](const client_view &) {});
  if (classes.empty()) return;
  const unsigned int last_class_id = first_minor + static_cast<unsigned int>(classes.size()) - 1;
  std::unordered_map<int, asker> first;
  walk(
      lines, [](const class_view &) {},
      [&](const client_view &c) {
        const int id = c.c.id;
        if (id < 0) return;
        const int line = c.line_of(&client_lines::id);
        const char *name = c.c.name.c_str();
        if (id < static_cast<int>(first_minor) || id > static_cast<int>(last_minor)) {
          out.add(
              line, severity::error,
              format(outside_format, name, id, first_minor, last_minor, first_minor, last_minor));
          return;
        }
        const auto [earlier, fresh] = first.try_emplace(id, asker{c.c.name, line});
        if (!fresh) {
          out.add(
              line, severity::error,
              format(twice_format, name, id, earlier->second.name.c_str(), earlier->second.line));
          return;
        }
        if (static_cast<unsigned int>(id) <= last_class_id)
          out.add(line, severity::error,
                  format(class_format, name, id, classes[id - first_minor].c_str(), first_minor,
                         last_class_id));
      });
}
