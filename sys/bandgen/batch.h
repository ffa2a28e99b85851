// The batch form of the shaping: the same qdiscs, classes and filters as
// the script, in the same order, as one tc command per line without the
// program's name, for `tc -force -batch FILE`. One tc process applies it
// instead of one per line.
#pragma once

#include <cstdio>

// Writes the batch file for the lists to `out`. The first two lines delete
// what an earlier run left on the device; on a fresh device they fail
// harmlessly, and -force carries tc on past them (as past the police lines
// on a kernel without the police action). Returns 0.
unsigned int write_batch(FILE *out, const char *dev, unsigned int root_class_rate,
                         unsigned int root_class_limit);
