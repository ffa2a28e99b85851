// What bandgen --hashed says on standard error when its layout leaves lines
// that a packet may walk past one by one: how many, the most nodes a
// packet may visit, and the first of those lines by client and match, each
// with the reason it is not hashed.
#pragma once

#include <cstdint>
#include <string>

#include "hash_plan.h"

// Past this many nodes on a packet's way, lines that stand in linear order
// are worth a word on standard error.
inline constexpr std::uint64_t quiet_worst = 16;

// How many of the lines not hashed the note names; the rest it counts by
// reason.
inline constexpr std::size_t named_unhashed = 8;

// The note's lines, each with its newline; empty when the layout is
// cheap. `layouts` are plan_hashed_layouts(upload_ifb)'s: the lines are
// named from the plan walked again with the same arguments.
std::string hashed_note(const hashed_layouts &layouts, bool upload_ifb = false);
