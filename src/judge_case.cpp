#include "judge_case.h"

#include <algorithm>

#include "assume.h"
#include "difference_set.h"

namespace jolly {
namespace {

// Judges a batch of count values, handed out by the scan with their
// offsets, for a case whose differences must lie in 1 to largest. Returns
// the index of the value whose difference rules the case out, or count when
// every difference passed and went into seen: the same differences, tested
// in the same order, as one value at a time.
std::size_t judge_batch(const scanned_batch& batch, std::size_t count, std::int64_t largest, difference_set& seen) {
  // peek_ints finds 1 to batch_max values: checked where preconditions are,
  // and told the compiler elsewhere, so that it sees the loop below stays
  // within the offsets however batch_max is tuned.
  JOLLY_ASSUME(count >= 1 && count <= tuning::batch_max);
  if (count > tuning::batch_max) __builtin_unreachable();
  // Every offset below the set's batch top (which lies in 1 to largest):
  // the scan tested them all at once.
  if (!batch.outside) return seen.insert_batch(batch.offsets, count);
  // Some difference is above the batch top, or outside 1 to largest (0
  // wraps above every top): the first of those outside 1 to largest ends
  // the batch there, and those before it go in one at a time.
  const auto top = static_cast<std::uint32_t>(largest);
  for (std::size_t i = 0; i < count; ++i) {
    if (batch.offsets[i] >= top || !seen.insert(batch.offsets[i] + 1)) return i;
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
  // Whether the values from taken on go a batch at a time: after the first
  // few, while enough are left.
  const auto batched = [largest](std::int64_t taken) {
    return taken >= tuning::values_before_batches && largest - taken >= tuning::smallest_batch;
  };
  // Whether current, after previous, passes and goes into seen.
  const auto passes = [largest, &seen](std::int64_t from, std::int64_t to) {
    const std::int64_t step = to - from;
    const std::int64_t difference = step < 0 ? -step : step;
    return difference >= 1 && difference <= largest && seen.insert(static_cast<std::uint32_t>(difference));
  };
  for (std::int64_t taken = 0; taken < largest;) {
    // After the first few values, those that lie wholly in the buffer, a
    // batch at a time.
    std::size_t found = 0;
    if (batched(taken)) {
      found = in.peek_ints(static_cast<std::size_t>(std::min(largest - taken, static_cast<std::int64_t>(batch))),
                           {static_cast<std::int32_t>(previous), seen.batch_top()});
    }
    if (found > 0) {
      const scanned_batch& scanned = in.batch();
      const std::size_t passed = judge_batch(scanned, found, largest, seen);
      if (passed < found) {
        in.take(passed + 1);
        in.discard_line();
        return false;
      }
      in.take(found);
      previous = scanned.values[found - 1];
      taken += static_cast<std::int64_t>(found);
      batch = std::min(batch * 2, tuning::batch_max);
      continue;
    }
    // The first values, and whatever a batch does not take, one at a time:
    // those that lie wholly in the buffer from a position kept here, up to
    // the next batch, so that no store and load through the stream stand
    // between one value and the next.
    std::int32_t current = 0;
    if (in.good()) {
      const char* p = in.position();
      const char* after = nullptr;
      while ((after = in.parse_buffered_int(p, current)) != nullptr) {
        p = after;
        if (!passes(previous, current)) {
          in.consume_to(p);
          in.discard_line();
          return false;
        }
        previous = current;
        if (++taken == largest || batched(taken)) break;
      }
      in.consume_to(p);
      if (after != nullptr) continue;
    }
    // The value at the position: the reader decides it byte by byte.
    if (!in.read_int(current)) return false;
    if (!passes(previous, current)) {
      in.discard_line();
      return false;
    }
    previous = current;
    ++taken;
  }
  return true;
}

}  // namespace jolly
