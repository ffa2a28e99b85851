// The match clauses of one filter line, written in a renderer's own words:
// the script keeps the blanks its golden files pin, the batch form writes
// none of them, and IPv6 lines have texts of their own.
#pragma once

#include "line_writer.h"
#include "plan.h"

// printf formats with a lead (%s: the start of the line before the first
// clause, empty after it) and the clause's address or number.
struct clause_texts {
  const char *dst, *src;
  const char *src_before_port;  // a source-only line's address before its port
  const char *dport, *sport;
  const char *short_sport;      // a source-only line's port
  const char *police;
};

// `start` (the line up to its first match) and the clauses of `f`, without
// the flowid.
void write_clauses(line_writer &out, const filter_step &f, const clause_texts &t,
                   const char *start);
