// The IFB device of upload shaping (upload_plan.h) as bandgen names and
// writes it: the device's name, and its lines in the script and the batch.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "line_writer.h"
#include "plan.h"
#include "upload_plan.h"

// The IFB device of `dev`: "ifb-" and the device's name, or nothing when
// that is longer than an interface name may be (15 bytes).
std::optional<std::string> upload_device_name(std::string_view dev);

// The one line (with its newline) that refuses --upload-ifb for `dev`.
std::string upload_device_message(std::string_view dev);

// The script's lines for the IFB (its prelude names the device in $IFB).
void write_upload_script_prelude(line_writer &out, const char *dev, const std::string &ifb);
// The same prelude, for a layout that renders through make_script_renderer.
void write_upload_script_prelude(FILE *out, const char *dev);
void render_upload_script(line_writer &out, const upload_step &s);

// The batch form's lines for the IFB. tc cannot make the device: the batch
// begins with a comment that says how, and whoever applies it does so
// first (bandshape-apply does).
void write_upload_batch_prelude(line_writer &out, const std::string &ifb);
void write_upload_batch_prelude(FILE *out, const char *dev);
void render_upload_batch(line_writer &out, const char *dev, const std::string &ifb,
                         const upload_step &s);
