// bandgen --ids FILE: every configuration bandgen reads numbered by the
// id assignment in FILE (id_assignment.h), and the assignment of the last
// one written back to FILE. With --update the one assignment numbers both
// files in turn: the old configuration as the device holds it, then the
// new one from what the old one left, so that whoever is in both keeps
// its ids. Where the filters keep their places, the places kept in the
// same file place the filter lines of both in the same way.
#pragma once

#include <cstdio>
#include <string>

#include "filter_places.h"
#include "id_assignment.h"
#include "output.h"

// How the filters of the configurations read are placed: by the kernel
// (the hashed layout names its nodes itself), or each line keeping its
// place (filter_places.h). An assignment that keeps no places yet (none
// is there, or it was written before places were kept) places the first
// configuration read as the kernel does, in the same words, so that the
// output is the one without an assignment and a device applied from it
// is not moved; the places are kept from then on.
enum class filter_placing { by_kernel, kept };

class numbered_reads {
 public:
  // `id_file` may be null: nothing kept, the positional numbering unless
  // the file asks for ids (`id N;`), and the filters left to the kernel.
  numbered_reads(const char *id_file, FILE *note,
                 filter_placing placing = filter_placing::by_kernel)
      : id_file_(id_file), note_(note), placing_(placing) {}

  // Reads the assignment, when there is a file to read. False, said on
  // `note`, for a file that cannot be read or is not an assignment.
  bool load();

  // `read`, then the lists numbered. A numbering that fails (more classes
  // and clients than ids; said on `note`) reads as read_nothing.
  config_reader reader(const config_reader &read);

  // The hashed layout's table numbers: read from the file, then those of
  // the last layout planned by them.
  kept_tables &tables() { return ids_.tables(); }

  // The shard of each class: read from the file, then those of the last
  // shard plan made by them.
  kept_shards &shards() { return ids_.shards(); }

  // Writes the assignment of the last configuration read to the file,
  // its table numbers and shards after the class ids,
  // where every read was clean. False, said on
  // `note`, when it could not be written.
  bool save();

 private:
  const char *id_file_;
  FILE *note_;
  const filter_placing placing_;
  id_assignment ids_;
  filter_places places_;
  bool as_kernel_ = false;
  std::string last_text_;
  bool clean_ = true;
  bool read_any_ = false;
};
