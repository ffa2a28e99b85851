// The batch form of the shaping: the same qdiscs, classes and filters as
// the script, as one tc command per line without the program's name, for
// `tc -force -batch FILE`. One tc process applies it instead of one per
// line. Up to 2,048 filters (and police rules) the lines come in the
// script's order; past that every qdisc and class comes first and then the
// filters, each list still in the script's order, so the kernel holds the
// same tree either way.
#pragma once

#include <cstdio>
#include <memory>

class plan_sink;

// Writes the batch file for the lists to `out`. The first two lines delete
// what an earlier run left on the device; on a fresh device they fail
// harmlessly, and -force carries tc on past them (as past the police lines
// on a kernel without the police action). Returns 0.
unsigned int write_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                         unsigned int root_class_limit);
// The same with upload limits shaped on the IFB device of `dev`, whose
// upload_device_name must fit; the device must exist before tc reads it.
unsigned int write_upload_ifb_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                                    unsigned int root_class_limit);

// The batch form's renderer of plan steps, for a layout that plans its own
// filters; what it writes reaches `out` at the latest when it is destroyed.
std::unique_ptr<plan_sink> make_batch_renderer(FILE *out, const char *dev);
