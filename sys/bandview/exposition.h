// bandview --prometheus: the figures of every record in Prometheus' text
// exposition format, for the node exporter's textfile collector.
#pragma once

#include <string_view>
#include <vector>

#include "options.h"

// The exposition of the last poll, as pieces of text that follow each
// other (`pieces` is cleared first); they stay valid until the next call.
// At tens of thousands of classes the text runs to tens of megabytes, so
// it is written out in its pieces rather than copied into one string.
// `unix_time` is the time of the poll in seconds since the epoch; the
// options give the device, the direction and --prometheus-all. Without
// it, the families that PromQL derives from the counters and HTB's token
// gauges are left out, and a client has only the families billing and
// alerting need (bytes, drops, overlimits, reported).
void write_exposition(std::vector<std::string_view> &pieces, double unix_time,
                      const monitor_options &o);
