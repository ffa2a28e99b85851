// bandgen --hashed: the plan's filters and police rules placed in u32 hash
// tables (see hash_layout.h) on their way to the script or batch renderer.
// The qdiscs and classes are the plan's as they are; every filter comes
// after them, so the kernel binds each filter to its class once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "hash_layout.h"

// Where the lists' filter lines (on the HTB root) and police rules (on
// the ingress qdisc, or with `upload_ifb` the IFB's filters in their
// stead) go.
struct hashed_layouts {
  std::uint64_t filters = 0, police = 0;
  hash_layout egress, ingress;
};
hashed_layouts plan_hashed_layouts(bool upload_ifb = false);

// Past this many nodes on a packet's way, lines that stand in linear order
// are worth a word on standard error.
inline constexpr std::uint64_t quiet_worst = 16;

// The one line (with its newline) that says how many lines are not hashed
// and how many nodes a packet may visit; empty when the layout is cheap.
std::string hashed_note(const hashed_layouts &s);

// Writes the hashed layout of the lists to `out`, as a batch file or a
// script, and its note (if any) to `note`. With `upload_ifb` the IFB's
// filters are laid out as the police rules would be. Returns 0.
unsigned int write_hashed(FILE *out, FILE *note, const char *dev, unsigned int root_class_rate,
                          unsigned int root_class_limit, bool batch, bool upload_ifb = false);

// The plan of the lists with its filters placed as write_hashed places
// them, into any sink (the update compares two such plans).
class plan_sink;
struct plan_arguments;
void write_hashed_plan(plan_sink &sink, const plan_arguments &args);
