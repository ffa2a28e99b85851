// The shaping script: a Bourne shell script of tc commands that rebuilds
// the HTB tree, leaf queues, u32 filters and ingress policing of one device.
#pragma once

#include <cstdio>

// Writes the script for the lists to `out` in one pass. The root rates are
// in kbit/s. Returns 0.
unsigned int write_script(FILE *out, const char *dev, unsigned int root_class_rate,
                          unsigned int root_class_limit);

// write_script on standard output.
unsigned int gen_script(const char *dev, unsigned int root_class_rate,
                        unsigned int root_class_limit);
