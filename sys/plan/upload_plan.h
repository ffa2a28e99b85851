// Upload shaping on an IFB device (bandgen --upload-ifb). Policing drops
// whatever is above the limit, in bursts that TCP handles badly, and many
// kernels lack the police action altogether; so the device's ingress IP
// and IPv6 traffic is redirected to an IFB device and shaped there by HTB
// like the download. The IFB tree has the same root rates, a default class
// that passes what no client claims up to the root ceiling, and one class
// per client whose upload the police rules would limit, with the filters
// of those rules in their order and 2,048-filter priority blocks.
#pragma once

#include <string_view>

#include "plan.h"

struct q_client;

// The alias (ip link set dev IFB alias ...) that marks an IFB device made
// by bandgen's script or bandshape-apply; bandshape-apply says the same.
inline constexpr const char *upload_device_mark = "bandshape";

// The leaf of the IFB's default class with plan_arguments::upload_default:
// once it holds every unclaimed address to its rate, five packets of queue
// keep no TCP flow at that rate (it lost a sixth of it in
// tests/kernel/upload_default.sh).
inline constexpr const char *upload_default_que = "pfifo limit 64";

// A client whose upload is limited: the police rules of the default output
// exist for it, one per destination entry (a limit, destination entries
// and no source entries).
bool upload_limited(const q_client &c);

// Whether an upload-limited client has an IPv6 destination entry: only
// then does IPv6 go to the IFB, so that a file without one keeps its
// IPv6 upload off the IFB's default class.
bool upload_ipv6();

// The IFB device's part of the head: the device, the redirect to it (and
// that of IPv6, with upload_ipv6()), its root qdisc, root class and
// default class with its leaf queue.
void plan_upload_head(plan_sink &sink, const plan_arguments &args, int max_burst);

// A limited client's class on the IFB device, its filter (one for each
// police rule it stands in for, with that rule's address as the source)
// and its leaf queue.
void plan_upload_class(plan_sink &sink, const q_client &c, unsigned int minor);
filter_step upload_filter(unsigned int minor, std::string_view address, ip_protocol protocol);
void plan_upload_leaf(plan_sink &sink, unsigned int minor, std::string_view que);
