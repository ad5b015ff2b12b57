#include "judge_case.h"

#include "difference_set.h"

namespace jolly {

bool judge_case(input_stream& in, std::int32_t n) {
  // Counts and differences are exact in 64 bits: n - 1 of the most negative
  // count and the difference of the two extreme values both fit.
  const std::int64_t largest = std::int64_t{n} - 1;
  std::int32_t previous = 0;
  if (!in.read_int(previous)) return largest < 1;
  difference_set seen;
  for (std::int64_t taken = 0; taken < largest; ++taken) {
    std::int32_t current = 0;
    if (!in.read_int(current)) return false;
    const std::int64_t step = std::int64_t{current} - previous;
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
