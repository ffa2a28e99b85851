// The u32 filter lines of one client: which lines, in which order, from its
// destination and source entries, their ports, its mark and its upload
// limit. The script and the batch file differ only in how a line begins and
// ends, which a filter_writer supplies.
#pragma once

#include <cstdio>

#include "lists.h"

class filter_writer {
 public:
  explicit filter_writer(FILE *out) : out(out) {}
  virtual ~filter_writer() = default;

  // A client selected by its mark alone.
  virtual void mark_only(int mark, unsigned int minor) = 0;
  // Starts of a filter on the HTB root.
  virtual void bare_start() = 0;
  virtual void dst_start(const char *addr) = 0;
  virtual void src_start(const char *addr) = 0;
  virtual void src_start_before_port(const char *addr) = 0;
  // Line ends; the second is the one that source-only clients get.
  virtual void end(unsigned int minor) = 0;
  virtual void end_with_blank(unsigned int minor) = 0;
  // Ingress policing of one destination address, as a source.
  virtual void police(const char *addr, int upload, int burst) = 0;

  FILE *const out;
};

// Writes every filter line of `client`, whose class id has the minor
// number `minor`. Entries are split afresh for each use.
void write_filters(filter_writer &writer, const q_client &client, unsigned int minor);
