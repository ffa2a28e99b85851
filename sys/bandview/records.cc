/*
 * Reduces a record's rate history to per-second figures and gives each record kind its printed
 * name.
 */
#include "records.h"

double history_bytes_per_second(const _bandview &qs) {
  double sum = 0;
  for (float b : qs.bps) {
    sum += b;
  }
  // The divisor is fixed, so slots still at zero pull the mean down.
  return sum / 9;
}

double history_packets_per_second(const _bandview &qs) {
  double sum = 0;
  for (float p : qs.pps) {
    sum += p;
  }
  return sum;
}

const char *record_kind_name(record_kind k) {
  switch (k) {
    case record_kind::cls:
      return "class";
    case record_kind::client:
      return "client";
    case record_kind::default_class:
      return "default";
    case record_kind::control:
      return "control";
    case record_kind::unknown:
      break;
  }
  return "unknown";
}
