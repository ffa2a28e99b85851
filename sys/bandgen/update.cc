#include "update.h"

#include <cstdint>
#include <string>
#include <vector>

#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "shards.h"
#include "update_diff.h"
#include "update_image.h"
#include "update_summary.h"
#include "upload_ifb.h"

namespace {

constexpr const char *unreadable_format =
    "bandgen: no update: the configuration %s has errors (see above)\n";

// One configuration's trees: the device's (one HTB's, or with shards one
// per shard) and, with --upload-ifb, the IFB's.
struct trees {
  std::vector<tree_image> device;
  tree_image upload;
};

void record_images(const output_request &r, trees &into) {
  const plan_order order = r.hashed ? plan_order::tree_then_filters : plan_order::client_by_client;
  if (!r.shards) {
    into.device.resize(1);
    images_of_lists(r.plan(order), r.hashed, into.device.front(), into.upload);
    return;
  }
  // Each file split as a fresh apply of it splits it.
  const shard_plan shards = plan_shards(r.shards);
  const std::string pin = program_pin(r.pin_dir ? std::string(r.pin_dir) : default_pin_dir(r.dev));
  images_of_shards(r.plan(order, &shards, pin.c_str()), r.hashed, into.device, into.upload);
}

bool image_of(const char *path, const output_request &r, const config_reader &read, trees &into) {
  reader_reset();
  const int error = read(path);
  bool ok = error == read_clean;
  if (!ok) std::fprintf(stderr, unreadable_format, path);
  const std::uint64_t needed = last_minor_needed();
  if (ok && needed > last_minor) {
    std::fputs(minor_overflow_message(needed).c_str(), stderr);
    ok = false;
  }
  if (ok) record_images(r, into);
  free_classes_list();
  init_classes_list();
  return ok;
}

update_counts write_device_update(FILE *out, const char *dev, const trees &from, const trees &to) {
  if (from.device.size() == 1) return write_update_batch(out, dev, from.device[0], to.device[0]);
  std::vector<const tree_image *> old_shards, new_shards;
  for (const tree_image &t : from.device) old_shards.push_back(&t);
  for (const tree_image &t : to.device) new_shards.push_back(&t);
  return write_shards_update(out, dev, old_shards, new_shards);
}

}  // namespace

int write_update(FILE *out, FILE *note, const output_request &r, const config_reader &read) {
  trees from, to;
  if (!image_of(r.update_from, r, read, from)) return 1;
  if (!image_of(r.cfg_file, r, read, to)) return 1;
  const update_counts device = write_device_update(out, r.dev, from, to);
  if (r.summary) write_update_summary(note, r.dev, device);
  // The IFB's tree is a tree of its own: what changes there is independent
  // of the device's, and goes after it.
  if (r.upload_ifb) {
    const update_counts ifb = write_update_batch(out, r.dev, from.upload, to.upload);
    if (r.summary) write_update_summary(note, upload_device_name(r.dev).value_or("").c_str(), ifb);
  }
  return 0;
}
