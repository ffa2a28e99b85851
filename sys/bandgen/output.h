// What one run of bandgen writes, as one value built from its command line
// and handed to one writer: the form (the script, the batch file, an
// update between two configurations, the class ids), the layout of the
// filters (one after another, or in u32 hash tables) and whether upload
// limits are shaped on an IFB device, for one device and its root rates.
#pragma once

#include <cstdio>
#include <functional>

#include "command_line.h"
#include "plan.h"
#include "shard_keep.h"

struct output_request {
  enum class form { script, batch, update, ids, diff, repair };
  form what = form::script;
  bool hashed = false;
  bool upload_ifb = false;
  // The script or batch opens the default class first (bandgen
  // --open-default, plan_arguments::open_default).
  bool open_default = false;
  // bandgen --upload-default: plan_arguments::upload_default.
  bool upload_default = false;
  // bandgen --control: plan_arguments::control.
  bool control = false;
  // bandgen --upload-classes: plan_arguments::upload_classes.
  bool upload_classes = false;
  const char *dev = nullptr;
  unsigned int root_class_rate = 0;   // kbit/s
  unsigned int root_class_limit = 0;  // kbit/s
  const char *cfg_file = nullptr;
  // form::update: the configuration whose tree the device holds.
  const char *update_from = nullptr;
  // bandgen --shards K (0 for one HTB) and --pin-dir.
  unsigned int shards = 0;
  const char *pin_dir = nullptr;
  // form::update and form::repair: what the batch touches, on `note`.
  bool summary = false;
  // --ids <id_file>: the class ids kept there number every configuration
  // read (numbered_read.h); null for the positional numbering.
  const char *id_file = nullptr;
  // With --hashed and an id file: the table numbers kept there, which
  // the layout takes and replaces with its own.
  kept_tables *tables = nullptr;
  // form::repair: the kernel's tree as read is kept in this file;
  // form::diff: read from it, and from the kernel again where the batch
  // `touched_file` names parts (gen_arguments::tree_file).
  const char *tree_file = nullptr;
  const char *touched_file = nullptr;
  // With shards and an id file: the shards kept there, which the shard
  // plan takes and replaces with its own (shard_keep.h); emptied first by
  // --rebalance, so that the plan balances anew.
  kept_shards *shards_kept = nullptr;
  bool rebalance = false;

  // The plan's arguments for this request, in `order`; with shards, the
  // shard plan and the program's pin, which must outlive them.
  plan_arguments plan(plan_order order) const;
  plan_arguments plan(plan_order order, const shard_plan *shards, const char *steer_pin) const;
};

output_request output_request_of(const gen_arguments &args);

// Reads one configuration into the lists (they are empty when it is
// called) and gives read_cfg's result.
using config_reader = std::function<int(const char *path)>;

// Writes the shaping of the lists as they stand (the script or the batch
// form, in the request's layout) to `out`, and the hashed layout's note
// (if any) to `note`.
void write_shaping(FILE *out, FILE *note, const output_request &r);

// The whole of one request: reads its configuration (both, for an update)
// through `read` and writes what it asks for to `out`; messages go to
// `note`. Gives the exit status: 1 when a configuration could not be
// written from (see read_configuration in main.cc for where the reader's
// message goes), else 0.
int write_output(FILE *out, FILE *note, const output_request &r, const config_reader &read);
