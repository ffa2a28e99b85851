#include "output.h"

#include <memory>
#include <string>

#include "batch.h"
#include "device_diff.h"
#include "hash_note.h"
#include "hash_plan.h"
#include "lists.h"
#include "numbered_read.h"
#include "numbering.h"
#include "reader.h"
#include "script.h"
#include "shards.h"
#include "update.h"
#include "update_ids.h"

namespace {

// The renderer of the request's form, its first lines written.
std::unique_ptr<plan_sink> renderer_of(FILE *out, const output_request &r) {
  if (r.what == output_request::form::script) {
    write_script_prelude(out, r.dev, r.upload_ifb, r.shards > 0);
    return make_script_renderer(out);
  }
  auto batch = std::make_unique<batch_writer>(out, r.dev);
  if (r.upload_ifb) batch->upload_prelude();
  return batch;
}

// The order of the default layout's steps. The script keeps each client's
// filters beside its class. Past one block of filters the kernel's work
// dominates the batch: every class it adds is bound to all the filters
// already there, so the classes go first. Up to one block the batch keeps
// the script's order.
plan_order order_of(const output_request &r) {
  if (r.what == output_request::form::script) return plan_order::client_by_client;
  const filter_counts counts = count_filters(filters_per_prio);
  const bool one_block = counts.filters <= filters_per_prio && counts.police <= filters_per_prio;
  return one_block ? plan_order::client_by_client : plan_order::tree_then_filters;
}

int write_ids_of(FILE *out, const output_request &r, const config_reader &read) {
  const int read_error = read(r.cfg_file);
  write_ids(out);
  return read_error ? 1 : 0;
}

int write_shaping_of(FILE *out, FILE *note, const output_request &r, const config_reader &read) {
  const int read_error = read(r.cfg_file);
  const bool batch = r.what == output_request::form::batch;
  if (read_error == read_nothing || (read_error == read_failed && batch)) return 1;
  // Checked before the first line: tc would build half the tree and fail.
  const std::uint64_t needed = last_minor_needed();
  if (needed > last_minor) {
    std::fflush(out);
    std::fputs(minor_overflow_message(needed).c_str(), note);
    return 1;
  }
  write_shaping(out, note, r);
  return read_error ? 1 : 0;
}

// Filters keep their places by the assignment in the default layout; the
// hashed layout names its nodes itself.
filter_placing placing_of(const output_request &r) {
  return r.hashed ? filter_placing::by_kernel : filter_placing::kept;
}

}  // namespace

plan_arguments output_request::plan(plan_order order) const {
  plan_arguments args{root_class_rate, root_class_limit, order,  upload_ifb,
                      open_default,    upload_default,   control};
  args.upload_classes = upload_classes;
  args.tables = tables;
  return args;
}

plan_arguments output_request::plan(plan_order order, const shard_plan *shard_plan,
                                    const char *steer_pin) const {
  plan_arguments args = plan(order);
  args.shards = shard_plan;
  args.steer_pin = steer_pin;
  return args;
}

output_request output_request_of(const gen_arguments &args) {
  output_request r;
  r.what = args.ids           ? output_request::form::ids
           : args.update_from ? output_request::form::update
           : args.diff        ? output_request::form::diff
           : args.repair      ? output_request::form::repair
           : args.batch       ? output_request::form::batch
                              : output_request::form::script;
  r.hashed = args.hashed;
  r.upload_ifb = args.upload_ifb;
  r.open_default = args.open_default;
  r.upload_default = args.upload_default;
  r.control = args.control;
  r.upload_classes = args.upload_classes;
  r.dev = args.dev;
  r.root_class_rate = args.root_class_rate;
  r.root_class_limit = args.root_class_limit;
  r.cfg_file = args.cfg_file;
  r.update_from = args.update_from;
  r.shards = args.shards;
  r.pin_dir = args.pin_dir;
  r.summary = args.summary;
  r.id_file = args.id_file;
  r.tree_file = args.tree_file;
  r.touched_file = args.touched_file;
  r.rebalance = args.rebalance;
  return r;
}

void write_shaping(FILE *out, FILE *note, const output_request &r) {
  shard_plan shards;
  std::string pin;
  if (r.shards) {
    shards = plan_shards(r.shards, r.shards_kept);
    pin = program_pin(r.pin_dir ? std::string(r.pin_dir) : default_pin_dir(r.dev));
  }
  const shard_plan *sharded = r.shards ? &shards : nullptr;
  if (r.hashed) {
    const hashed_layouts layouts = plan_hashed_layouts(r.upload_ifb, sharded, r.tables);
    const std::string text = hashed_note(layouts, r.upload_ifb);
    if (!text.empty()) std::fputs(text.c_str(), note);
    const plan_arguments args = r.plan(plan_order::tree_then_filters, sharded, pin.c_str());
    const std::unique_ptr<plan_sink> renderer = renderer_of(out, r);
    write_hashed_plan(*renderer, layouts, args);
    close_default(*renderer, args);
    return;
  }
  const plan_arguments args = r.plan(order_of(r), sharded, pin.c_str());
  const std::unique_ptr<plan_sink> renderer = renderer_of(out, r);
  write_plan(*renderer, args);
  close_default(*renderer, args);
}

int write_output(FILE *out, FILE *note, const output_request &r, const config_reader &plain_read) {
  numbered_reads ids(r.id_file, note, placing_of(r));
  if (!ids.load()) return 1;
  const config_reader read = ids.reader(plain_read);
  output_request kept = r;
  if (r.id_file && r.hashed) kept.tables = &ids.tables();
  // Kept shards of a tree that has none now are kept no longer; with
  // --rebalance the plan balances anew and keeps its own.
  if (!r.shards || r.rebalance) ids.shards().clear();
  if (r.id_file && r.shards) kept.shards_kept = &ids.shards();
  // What only compares or lists leaves the assignment as it was.
  const bool keeps_ids =
      r.what != output_request::form::diff && r.what != output_request::form::ids;
  int status = 0;
  switch (r.what) {
    case output_request::form::update:
      // It reads both configurations itself, and leaves the lists empty.
      status = write_update(out, note, kept, read);
      if (!ids.save()) status = 1;
      return status;
    case output_request::form::diff:
      status = write_diff(out, note, kept, read);
      break;
    case output_request::form::repair:
      status = write_repair(out, note, kept, read);
      break;
    case output_request::form::ids:
      status = write_ids_of(out, r, read);
      break;
    case output_request::form::script:
    case output_request::form::batch:
      status = write_shaping_of(out, note, kept, read);
      break;
  }
  if (keeps_ids && !ids.save()) status = 1;
  free_classes_list();
  return status;
}
