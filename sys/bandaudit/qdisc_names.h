// What tc makes of a class's que word, written alone after "handle M:" on
// each of its clients' leaf queue lines.
#pragma once

#include <string>
#include <string_view>

enum class que_verdict {
  leaf,           // a queueing discipline tc knows and takes as a leaf, bare
  unknown,        // no queueing discipline of that name
  not_leaf,       // tc knows it, but not below a class
  needs_options,  // tc refuses it bare, without parameters
};

que_verdict judge_que(std::string_view word);

// The name tc knows that `word` matches in another case; empty when none.
std::string que_spelt_otherwise(std::string_view word);
