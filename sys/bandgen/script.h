// The shaping script: a Bourne shell script of tc commands that rebuilds
// the HTB tree, leaf queues, u32 filters and ingress policing of one device.
#pragma once

#include <cstdio>
#include <memory>

class plan_sink;

// Writes the script for the lists to `out` in one pass. The root rates are
// in kbit/s. Returns 0.
unsigned int write_script(FILE *out, const char *dev, unsigned int root_class_rate,
                          unsigned int root_class_limit);
// The same with upload limits shaped on the IFB device of `dev`, whose
// upload_device_name must fit.
unsigned int write_upload_ifb_script(FILE *out, const char *dev, unsigned int root_class_rate,
                                     unsigned int root_class_limit);

// The script's renderer of plan steps alone (no prelude), for a layout that
// plans its own filters; what it writes reaches `out` at the latest when
// it is destroyed.
std::unique_ptr<plan_sink> make_script_renderer(FILE *out);

// The script's first lines (the shell, DEV, TC and the filter variables,
// and with `upload_ifb` those of the IFB device), for a layout that renders
// through make_script_renderer.
void write_script_prelude(FILE *out, const char *dev, bool upload_ifb);
