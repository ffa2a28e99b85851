// bandgen --summary: what an update or a repair touches on each tree, one
// line on standard error per tree, so that whoever applies the batch can
// say beforehand what the change will do to traffic.
#pragma once

#include <cstdio>

#include "update_diff.h"

// "bandgen: summary: <tree>: classes A added, C changed, D deleted; ...".
void write_update_summary(FILE *note, const char *tree_name, const update_counts &c);
