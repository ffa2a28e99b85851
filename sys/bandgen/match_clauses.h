// The match clauses of one filter line, written in a renderer's own words:
// the script keeps every blank its golden files pin, the batch form the
// same but for the one after a source-only line's address and the one at
// the end of a police line (tc splits at white space, so the rest do no
// harm), and IPv6 lines have texts of their own.
#pragma once

#include "line_writer.h"
#include "plan.h"

// printf formats with a lead (%s: the start of the line before the first
// clause, empty after it) and the clause's address or number; `police` is
// a police rule's whole line after its start (its address, rate and
// burst), which the renderers write themselves.
struct clause_texts {
  const char *dst, *src;
  const char *src_before_port;  // a source-only line's address before its port
  const char *dport, *sport;
  const char *short_sport;  // a source-only line's port
  const char *police;
};

// `start` (the line up to its first match) and the clauses of `f`, without
// the flowid.
void write_clauses(line_writer &out, const filter_step &f, const clause_texts &t,
                   const char *start);
