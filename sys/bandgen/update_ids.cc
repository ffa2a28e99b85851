/*
 * Prints one line for each class or client that walk_numbered visits. The writer keeps the class
 * last opened, because a client's line ends with that class's name; a client must therefore follow
 * its open_class.
 */
#include "update_ids.h"

#include "class_ids.h"

namespace {

constexpr const char *class_format = "1:0x%x class %d %s\n";
constexpr const char *client_format = "1:0x%x client %d %s %s\n";

struct id_writer {
  FILE *out;
  const q_class *current = nullptr;
  void open_class(const q_class &q, unsigned int minor) {
    current = &q;
    std::fprintf(out, class_format, minor, q.line, q.name.c_str());
  }
  void client(const q_client &c, unsigned int, unsigned int minor) {
    std::fprintf(out, client_format, minor, c.line, c.name.c_str(), current->name.c_str());
  }
  void close_class(const q_class &) {}
};

}  // namespace

void write_ids(FILE *out) {
  id_writer w{out};
  walk_numbered(w);
}
