#include "judge_case.h"

#include <algorithm>

#include "assume.h"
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
  // peek_ints finds 1 to batch_max values: checked where preconditions are,
  // and told the compiler elsewhere, so that it sees the loops below stay
  // within offsets however batch_max is tuned.
  JOLLY_ASSUME(count >= 1 && count <= tuning::batch_max);
  if (count > tuning::batch_max) __builtin_unreachable();
  // The differences and one test for the whole batch first, in a loop
  // without an early exit that the compiler turns into vector code: whether
  // every difference lies in 1 to the set's batch top (which lies in 1 to
  // largest). A difference of two 32-bit values fits 32 unsigned bits; each
  // is kept less one, as the set takes it, so that 0 wraps to 2^32 - 1, above
  // every top, and the test is one comparison.
  std::uint32_t offsets[tuning::batch_max];
  const std::int64_t first_step = values[0] - previous;
  offsets[0] = static_cast<std::uint32_t>(first_step < 0 ? -first_step : first_step) - 1;
  const std::uint32_t batch_top = seen.batch_top();
  std::uint32_t outside = offsets[0] >= batch_top;
  for (std::size_t i = 1; i < count; ++i) {
    // |a - b|: the difference, negated where a < b, without a branch.
    const std::int32_t a = values[i], b = values[i - 1];
    const std::uint32_t step = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
    const std::uint32_t flip = 0u - static_cast<std::uint32_t>(a < b);
    offsets[i] = (step ^ flip) - flip - 1;
    outside |= static_cast<std::uint32_t>(offsets[i] >= batch_top);
  }
  if (outside == 0) return seen.insert_batch(offsets, count);
  // Some difference is above the batch top, or outside 1 to largest: the
  // first of those outside 1 to largest ends the batch there, and those
  // before it go in one at a time.
  const auto top = static_cast<std::uint32_t>(largest);
  for (std::size_t i = 0; i < count; ++i) {
    if (offsets[i] >= top || !seen.insert(offsets[i] + 1)) return i;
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
    // After the first few values, those that lie wholly in the buffer, a
    // batch at a time.
    std::size_t found = 0;
    if (taken >= tuning::values_before_batches && largest - taken >= tuning::smallest_batch) {
      found = in.peek_ints(static_cast<std::size_t>(std::min(largest - taken, static_cast<std::int64_t>(batch))));
    }
    if (found > 0) {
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
    // The first values, and whatever a batch does not take, one at a time:
    // the reader decides it byte by byte.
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
