#include "update.h"

#include <cstdint>
#include <vector>

#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "update_diff.h"
#include "update_image.h"
#include "update_summary.h"
#include "upload_ifb.h"

namespace {

constexpr const char *unreadable_format =
    "bandgen: no update: the configuration %s has errors (see above)\n";

// With --upload-ifb, `upload` gets the IFB's tree.
bool image_of(const char *path, const output_request &r, const config_reader &read,
              tree_image &into, tree_image &upload) {
  reader_reset();
  const int error = read(path);
  bool ok = error == read_clean;
  if (!ok) std::fprintf(stderr, unreadable_format, path);
  const std::uint64_t needed = last_minor_needed();
  if (ok && needed > last_minor) {
    std::fputs(minor_overflow_message(needed).c_str(), stderr);
    ok = false;
  }
  const plan_arguments plan =
      r.plan(r.hashed ? plan_order::tree_then_filters : plan_order::client_by_client);
  if (ok) images_of_lists(plan, r.hashed, into, upload);
  free_classes_list();
  init_classes_list();
  return ok;
}

}  // namespace

int write_update(FILE *out, FILE *note, const output_request &r, const config_reader &read) {
  tree_image from, to, upload_from, upload_to;
  if (!image_of(r.update_from, r, read, from, upload_from)) return 1;
  if (!image_of(r.cfg_file, r, read, to, upload_to)) return 1;
  const update_counts device = write_update_batch(out, r.dev, from, to);
  if (r.summary) write_update_summary(note, r.dev, device);
  // The IFB's tree is a tree of its own: what changes there is independent
  // of the device's, and goes after it.
  if (r.upload_ifb) {
    const update_counts ifb = write_update_batch(out, r.dev, upload_from, upload_to);
    if (r.summary) write_update_summary(note, upload_device_name(r.dev).value_or("").c_str(), ifb);
  }
  return 0;
}
