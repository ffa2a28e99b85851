// bandaudit CHECK: the mistakes that cost traffic, found before the file is
// applied. Diagnostics go to standard output in the compiler form
// "FILE:LINE: error: ...", then one summary line.
#pragma once

#include "config_checks.h"

struct check_options {
  const char *cfg_file = nullptr;
  check_limits limits;
  bool strict = false;      // warnings fail the check too
  unsigned int shards = 0;  // --shards K: bandgen --shards K's split
  // --ids FILE: with --shards, the shards kept in bandgen's id file
  // (shard_keep.h), which is only read.
  const char *id_file = nullptr;
};

// Reads and checks the file. Returns 0 without errors, 1 with an error (or
// with a warning under `strict`), 2 when the file cannot be read.
int check_cfg(const check_options &options);
