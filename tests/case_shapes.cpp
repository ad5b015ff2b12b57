/*
 * Turns a shape into text, one case to a line: the differences are laid out first, spoiled if the
 * shape must fail, then walked from a small starting value to give the numbers. Random choices are
 * drawn from the caller's generator as the text is built, so the order of the draws affects the
 * output.
 */
#include "case_shapes.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "tuning.h"

namespace jolly::testing {
namespace {

std::int64_t toward_zero(std::int64_t value, std::int64_t difference) {
  // Zero steps upwards. From 1, differences 3, 2, 1 give -2, 0, 1.
  return value > 0 ? value - difference : value + difference;
}

}  // namespace

std::string describe(const case_shape& shape) {
  // Indexed by shape_kind's value, so the order must match the enumerators.
  static const char* const kinds[] = {"jolly", "nearly jolly", "failing early"};
  return std::string(kinds[static_cast<int>(shape.kind)]) + " cases of " + std::to_string(shape.n) + " values, " +
         (shape.order == shape_order::random ? "random" : "descending") + " differences" +
         (shape.mixed_space ? ", mixed white space" : "");
}

std::string make_cases(const case_shape& shape, std::int64_t total, random_bits& random) {
  const std::int64_t n = shape.n;
  std::vector<std::int64_t> differences;
  std::string text;
  auto space = [&] {
    if (!shape.mixed_space) {
      text += ' ';
      return;
    }
    static const char* const runs[] = {" ", "\t", "  ", " \t ", "   "};
    text += runs[random.below(5)];
  };
  // Whole cases only: a total of 10 with n = 4 gives three cases, 12 values.
  for (std::int64_t held = 0; held < total; held += n) {
    differences.clear();
    for (std::int64_t d = n - 1; d >= 1; --d) differences.push_back(d);
    if (shape.order == shape_order::random) {
      for (std::size_t i = differences.size(); i > 1; --i)
        std::swap(differences[i - 1], differences[random.below(i)]);
    }
    if (shape.kind == shape_kind::nearly) {
      // The last difference repeats the first (or, with one difference
      // only, is 0).
      differences.back() = differences.size() > 1 ? differences.front() : 0;
    } else if (shape.kind == shape_kind::early) {
      // Zero and n both lie outside 1 to n - 1; the third way repeats the first difference at
      // once. With n = 2 there is no second difference, so 7 stands in as one out of range.
      const std::uint64_t how = random.below(3);
      if (how == 0) differences.front() = 0;
      if (how == 1) differences.front() = n;
      if (how == 2 && differences.size() > 1) differences[1] = differences.front();
      if (how == 2 && differences.size() == 1) differences.front() = n + 5;
    }
    text += std::to_string(n);
    std::int64_t value = static_cast<std::int64_t>(random.below(3)) - 1;
    space();
    text += std::to_string(value);
    for (const std::int64_t d : differences) {
      value = toward_zero(value, d);
      space();
      text += std::to_string(value);
    }
    text += shape.mixed_space && random.chance(50) ? "\r\n" : "\n";
  }
  return text;
}

std::vector<std::int64_t> lengths_and_set_edges(std::initializer_list<std::int64_t> lengths) {
  std::vector<std::int64_t> all(lengths);
  all.insert(all.end(), std::begin(tuning::set_edge_lengths), std::end(tuning::set_edge_lengths));
  std::sort(all.begin(), all.end());
  // unique drops only neighbouring duplicates, hence the sort before it.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace jolly::testing
