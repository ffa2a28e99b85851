// For the tests: bandgen's output of the lists as they stand, in memory.
#pragma once

#include <string>

#include "output.h"
#include "test_lists.h"

// The shaping of `dev` at 2048/4096 kbit/s, in the form asked for.
inline output_request shaping(output_request::form what, bool upload_ifb = false,
                              bool hashed = false, const char *dev = "eth0") {
  output_request r;
  r.what = what;
  r.upload_ifb = upload_ifb;
  r.hashed = hashed;
  r.dev = dev;
  r.root_class_rate = 2048;
  r.root_class_limit = 4096;
  return r;
}

inline output_request script_request(bool upload_ifb = false) {
  return shaping(output_request::form::script, upload_ifb);
}
inline output_request batch_request(bool upload_ifb = false) {
  return shaping(output_request::form::batch, upload_ifb);
}

// What write_shaping writes for `r`; the hashed layout's note into `note`
// when given.
inline std::string written(const output_request &r, std::string *note = nullptr) {
  std::string notes;
  const std::string text = captured(
      [&](FILE *out) { notes = captured([&](FILE *err) { write_shaping(out, err, r); }); });
  if (note) *note = notes;
  return text;
}
