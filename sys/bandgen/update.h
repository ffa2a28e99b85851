// bandgen --update: the tc batch that turns a device shaped from one
// configuration into the tree a fresh apply of another gives, with the
// same device, layout and root rates, without deleting the root qdisc.
#pragma once

#include <cstdio>
#include <functional>

#include "command_line.h"

// Reads one configuration into the lists (they are empty when it is
// called) and gives read_cfg's result.
using config_reader = std::function<int(const char *path)>;

// Reads args.update_from, then args.cfg_file, and writes the batch between
// their trees to `out`. Either file with an error, or past the class ids,
// writes nothing and gives 1 (the reason is on standard error); else 0.
int write_update(FILE *out, const gen_arguments &args, const config_reader &read);
