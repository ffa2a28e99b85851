// The configuration the monitor labels the kernel's classes by: read at
// start, numbered by the shaping's class ids (--ids, as bandgen --ids
// numbered the tree), and with --follow read again when bandshape-apply
// records a new apply, so that every class keeps its label whatever the
// order of the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "options.h"

// Numbers the lists as read by o.id_file, when given, and by the ids the
// file asks for (`id N;`); a missing file is the positional numbering.
// False, said on standard error, for a file that cannot be read or
// numbers nothing.
bool number_by_ids(const monitor_options &o);

// Everything the screen and the index need of a configuration just read:
// the numbering, kbytes, the index.
bool prepare_configuration(const monitor_options &o);

// With --follow, once a tick: when the configuration or the id file was
// replaced or written since it was read, reads both again, numbers and
// indexes them; an entry that keeps its id and names keeps its rate
// history. Said on standard error.
void follow_configuration(const monitor_options &o);

// How many times the lists were prepared (read, or read again): what was
// made from them once (the web view's lookup, its upload store) is made
// anew when it changes.
std::uint64_t configuration_reads();

// After a poll: the warnings about the kernel's classes that do not fit
// the file, each time they change (and a line when they are gone).
void tell_misfits(const monitor_options &o);
