#include "judge_case.h"

#include <algorithm>

#include "difference_set.h"

namespace jolly {
namespace {

// Judges a batch of count values that follow previous, for a case whose
// differences must lie in 1 to largest. Returns the index of the value whose
// difference rules the case out, or count when every difference passed and
// went into seen: the same differences, tested in the same order, as one
// value at a time.
std::size_t judge_batch(const std::int32_t* values, std::size_t count, std::int64_t previous, std::int64_t largest,
                        difference_set& seen) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t step = values[i] - previous;
    const std::int64_t difference = step < 0 ? -step : step;
    // 1 <= difference <= largest, in one unsigned comparison.
    if (static_cast<std::uint64_t>(difference - 1) >= static_cast<std::uint64_t>(largest)) return i;
    if (!seen.insert(static_cast<std::uint32_t>(difference))) return i;
    previous = values[i];
  }
  return count;
}

}  // namespace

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
  std::size_t batch = tuning::first_batch;
  for (std::int64_t taken = 0; taken < largest;) {
    // The values that lie wholly in the buffer, a batch at a time.
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(largest - taken, static_cast<std::int64_t>(batch)));
    if (const std::size_t found = in.peek_ints(wanted); found > 0) {
      const std::int32_t* values = in.batch_values();
      const std::size_t passed = judge_batch(values, found, previous, largest, seen);
      if (passed < found) {
        in.take(passed + 1);
        in.discard_line();
        return false;
      }
      in.take(found);
      previous = values[found - 1];
      taken += static_cast<std::int64_t>(found);
      batch = std::min(batch * 2, tuning::batch_max);
      continue;
    }
    // Anything else, one value at a time: the reader decides it byte by byte.
    std::int32_t current = 0;
    if (!in.read_int(current)) return false;
    const std::int64_t step = current - previous;
    const std::int64_t difference = step < 0 ? -step : step;
    if (difference < 1 || difference > largest || !seen.insert(static_cast<std::uint32_t>(difference))) {
      in.discard_line();
      return false;
    }
    previous = current;
    ++taken;
  }
  return true;
}

}  // namespace jolly
