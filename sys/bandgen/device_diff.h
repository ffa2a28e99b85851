// bandgen --diff and --repair: the device's real tree, read over
// rtnetlink, against the tree the configuration makes (kernel_image.h).
// --diff names what differs, one line each; --repair writes the tc batch
// that turns the tree the device holds into the file's, through the
// update's diff, or says that only a full apply makes it.
#pragma once

#include <cstdio>

#include "output.h"

// The exit statuses of both modes.
inline constexpr int diff_equal = 0;       // --diff: no difference; --repair: written
inline constexpr int diff_differs = 1;     // --diff: lines written
inline constexpr int diff_failed = 2;      // the device, netlink or the file
inline constexpr int diff_full_apply = 3;  // --repair: nothing written

// Reads r.cfg_file through `read` and the trees of r.dev (and its IFB
// with r.upload_ifb) from the kernel. --repair names each difference it
// repairs on `note` ("bandgen: differs: ...").
int write_diff(FILE *out, FILE *note, const output_request &r, const config_reader &read);
int write_repair(FILE *out, FILE *note, const output_request &r, const config_reader &read);
