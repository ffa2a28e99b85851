#include "update.h"

#include <cstdint>
#include <vector>

#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "update_diff.h"
#include "update_image.h"

namespace {

constexpr const char *unreadable_format =
    "bandgen: no update: the configuration %s has errors (see above)\n";

// With --upload-ifb, `upload` gets the IFB's tree.
bool image_of(const char *path, const gen_arguments &args, const config_reader &read,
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
  const plan_arguments plan{
      args.root_class_rate, args.root_class_limit,
      args.hashed ? plan_order::tree_then_filters : plan_order::client_by_client, args.upload_ifb};
  if (ok) images_of_lists(plan, args.hashed, into, upload);
  free_classes_list();
  init_classes_list();
  return ok;
}

}  // namespace

int write_update(FILE *out, const gen_arguments &args, const config_reader &read) {
  tree_image from, to, upload_from, upload_to;
  if (!image_of(args.update_from, args, read, from, upload_from)) return 1;
  if (!image_of(args.cfg_file, args, read, to, upload_to)) return 1;
  write_update_batch(out, args.dev, from, to);
  // The IFB's tree is a tree of its own: what changes there is independent
  // of the device's, and goes after it.
  if (args.upload_ifb) write_update_batch(out, args.dev, upload_from, upload_to);
  return 0;
}
