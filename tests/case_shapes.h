// Generated case streams of one shape each: many cases of one size, their
// differences in random or descending order, jolly, failing at the last
// difference or failing at once. The benchmark inputs come in the same shapes
// at full scale; the differential test and the fuzz target use them small.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "loop_comparison.h"

namespace jolly::testing {

enum class shape_order { random, descending };
enum class shape_kind {
  jolly,        // every case jolly
  nearly,       // every case fails at its last difference, a repeat
  early,        // every case fails at its first or second difference, its
                // other values left on the line to be skipped
};

struct case_shape {
  std::int64_t n;  // values per case, 2 or more
  shape_order order;
  shape_kind kind;
  bool mixed_space;  // tabs, runs of blanks and CRLF line ends in place of
                     // single blanks and line feeds
};

// Describes a shape in a few words, for failure messages.
std::string describe(const case_shape& shape);

// Cases of the shape, one to a line, until they hold at least total values.
// Values step towards zero, so they take both signs and stay within
// -(n - 1) .. n - 1.
std::string make_cases(const case_shape& shape, std::int64_t total, random_bits& random);

// The case lengths given, and every one where the difference set changes
// form (tuning::set_edge_lengths), in increasing order, each once.
std::vector<std::int64_t> lengths_and_set_edges(std::initializer_list<std::int64_t> lengths);

}  // namespace jolly::testing
