// The shaping script: a Bourne shell script of tc commands that rebuilds
// the HTB tree, leaf queues, u32 filters and ingress policing of one device
// (and with upload shaping the IFB device and its tree).
#pragma once

#include <cstdio>
#include <memory>

class plan_sink;

// The script's renderer of plan steps alone (no prelude); what it writes
// reaches `out` at the latest when it is destroyed.
std::unique_ptr<plan_sink> make_script_renderer(FILE *out);

// The script's first lines (the shell, DEV, TC and the filter variables,
// and with `upload_ifb` those of the IFB device, whose upload_device_name
// must fit), before the renderer's. With `shards` the police rules go to
// clsact's ingress list.
void write_script_prelude(FILE *out, const char *dev, bool upload_ifb, bool shards = false);
