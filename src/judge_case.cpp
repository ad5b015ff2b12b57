#include "judge_case.h"

#include "difference_set.h"

namespace jolly {

bool judge_case(input_stream& in, std::int32_t n) {
  // Counts and differences are exact in 64 bits: n - 1 of the most negative
  // count and the difference of the two extreme values both fit.
  const std::int64_t largest = std::int64_t{n} - 1;
  std::int32_t first = 0;
  if (!in.read_int(first) || largest < 1) return largest < 1;
  // previous is a copy, never handed to read_int, so that it can stay in a
  // register through the loop.
  std::int64_t previous = first;
  // Only differences that passed the range test reach the set: 1 to largest.
  difference_set seen(static_cast<std::uint32_t>(largest));
  std::int32_t current = 0;
  for (std::int64_t taken = 0; taken < largest; ++taken) {
    if (!in.read_int(current)) return false;
    const std::int64_t step = current - previous;
    const std::int64_t difference = step < 0 ? -step : step;
    if (difference < 1 || difference > largest || !seen.insert(static_cast<std::uint32_t>(difference))) {
      in.discard_line();
      return false;
    }
    previous = current;
  }
  return true;
}

}  // namespace jolly
