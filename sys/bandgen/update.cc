#include "update.h"

#include <cstdint>

#include "lists.h"
#include "numbering.h"
#include "reader.h"
#include "update_diff.h"
#include "update_image.h"

namespace {

constexpr const char *unreadable_format =
    "bandgen: no update: the configuration %s has errors (see above)\n";

bool image_of(const char *path, const gen_arguments &args, const config_reader &read,
              tree_image &into) {
  reader_reset();
  const int error = read(path);
  bool ok = error == read_clean;
  if (!ok) std::fprintf(stderr, unreadable_format, path);
  const std::uint64_t needed = last_minor_needed();
  if (ok && needed > last_minor) {
    std::fputs(minor_overflow_message(needed).c_str(), stderr);
    ok = false;
  }
  if (ok)
    into =
        image_of_lists(args.dev,
                       {args.root_class_rate, args.root_class_limit,
                        args.hashed ? plan_order::tree_then_filters : plan_order::client_by_client},
                       args.hashed);
  free_classes_list();
  init_classes_list();
  return ok;
}

}  // namespace

int write_update(FILE *out, const gen_arguments &args, const config_reader &read) {
  tree_image from, to;
  if (!image_of(args.update_from, args, read, from)) return 1;
  if (!image_of(args.cfg_file, args, read, to)) return 1;
  write_update_batch(out, args.dev, from, to);
  return 0;
}
