// bandgen --update: the tc batch that turns a device shaped from one
// configuration into the tree a fresh apply of another gives, with the
// same device, layout and root rates, without deleting the root qdisc.
#pragma once

#include <cstdio>

#include "output.h"

// Reads r.update_from, then r.cfg_file, and writes the batch between
// their trees to `out` (with r.summary, what it touches to `note`).
// Either file with an error, or past the class ids, writes nothing and
// gives 1 (the reason is on standard error); else 0.
int write_update(FILE *out, FILE *note, const output_request &r, const config_reader &read);
