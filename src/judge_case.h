// The difference test: is one case jolly?
#pragma once

#include <cstdint>

#include "input_stream.h"

namespace jolly {

// Reads the values of a case whose count n has already been read, and returns
// true when the absolute differences of successive values are exactly 1 to
// n - 1, each once.
//
// Always reads the first value, then up to n - 1 more (none when n < 2). Stops
// at the first difference that is outside 1 to n - 1 or was seen before, and
// then discards the rest of that line, so the stream stands at the next line.
// A jolly case leaves the stream right after its last value, line feed unread.
// A case of count 2 or more whose values cannot all be read (end of input, a
// token that is not a number, a number too large) is not jolly; the stream's
// flags tell the caller what happened.
bool judge_case(input_stream& in, std::int32_t n);

}  // namespace jolly
