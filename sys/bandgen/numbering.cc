/*
 * Counts the minor numbers the lists need and words the message for a count that does not fit.
 */
#include "numbering.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr const char *minor_overflow_format =
    "bandgen: %" PRIu64 " classes and clients need class ids up to 1:0x%" PRIx64
    ", but HTB minor numbers end at 0xffff (at most %u classes and clients)\n";

}  // namespace

std::uint64_t last_minor_needed() {
  // One class with two clients counts from 0x1f to 0x22.
  std::uint64_t last = first_minor - 1;
  for (const q_class *q = classes_list.get(); q; q = q->next.get()) {
    ++last;
    for (const q_client *c = q->clients_list.get(); c; c = c->next.get()) ++last;
  }
  return last;
}

std::string minor_overflow_message(std::uint64_t needed) {
  // A need of 0x10000 gives 65505 classes and clients against room for 65504.
  const std::uint64_t count = needed - (first_minor - 1);
  const unsigned int room = last_minor - first_minor + 1;
  int size = std::snprintf(nullptr, 0, minor_overflow_format, count, needed, room);
  std::string message(static_cast<std::size_t>(size), '\0');
  // The extra byte is the terminator, which lands on the string's own.
  std::snprintf(message.data(), message.size() + 1, minor_overflow_format, count, needed, room);
  return message;
}
