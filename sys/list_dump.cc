#include "list_dump.h"

#include <cstdio>

#include "lists.h"
#include "text_escape.h"

namespace {

// A tab by its name, so that trailing tabs read as such; a backslash in
// hex, so that every backslash starts an escape.
shown_byte dumped(unsigned char c) {
  if (c == '\t') {
    return shown_byte::named;
  }
  return c < 0x20 || c >= 0x7f || c == '\\' ? shown_byte::hex : shown_byte::itself;
}

std::string bracketed(const std::string &text) {
  std::string out = "[";
  append_escaped(out, text, dumped);
  return out + "]";
}

std::string numbers(int bandwidth, int limit, int burst, int priority) {
  char text[128];
  std::snprintf(text, sizeof text, " bandwidth %d limit %d burst %d priority %d", bandwidth, limit,
                burst, priority);
  return text;
}

}  // namespace

std::string dump_lists() {
  std::string out = "default_bandwidth " + std::to_string(default_bandwidth) + "\n";
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    out += "class " + bracketed(q->name) + numbers(q->bandwidth, q->limit, q->burst, q->priority) +
           " que " + bracketed(q->que) + "\n";
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) {
      out += "  client " + bracketed(c->name) +
             numbers(c->bandwidth, c->limit, c->burst, c->priority) + " mark " +
             std::to_string(c->mark) + " upload " + std::to_string(c->upload) +
             (c->id < 0 ? "" : " id " + std::to_string(c->id)) +
             // Only a client's own que is shown, so older dumps stay as they were.
             (c->que.empty() ? "" : " que " + bracketed(c->que)) + "\n";
      for (int i = 0; i < c->dst_nr; ++i) out += "    dst " + bracketed(c->dst[i]) + "\n";
      for (int i = 0; i < c->src_nr; ++i) out += "    src " + bracketed(c->src[i]) + "\n";
    }
  }
  return out;
}
