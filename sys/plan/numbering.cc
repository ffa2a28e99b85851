/*
 * Turns the highest class id a configuration needs into the error line that reports it.
 */
#include "numbering.h"

#include <cinttypes>

#include "format.h"

namespace {

constexpr const char *minor_overflow_format =
    "bandgen: %" PRIu64 " classes and clients need class ids up to 1:0x%" PRIx64
    ", but they end at 1:0x%x, since a client's leaf queue takes its id as handle and ffff: is "
    "the ingress qdisc's (at most %u classes and clients)\n";

}  // namespace

std::string minor_overflow_message(std::uint64_t needed) {
  // Ids run from first_minor without gaps, so with first_minor at 0x20, 0xffff gives 65535 - 31 =
  // 65504.
  const std::uint64_t count = needed - (first_minor - 1);
  const unsigned int room = last_minor - first_minor + 1;
  return format(minor_overflow_format, count, needed, last_minor, room);
}
