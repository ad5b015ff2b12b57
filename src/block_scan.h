// Numbers found a 64-byte block at a time: every byte of a block is classed
// at once (digit, white space, sign, anything else), every number's start
// comes from those masks, and each number is converted from its own start,
// without waiting for the end of the one before it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jolly {

// The block-scan kernels, one per instruction set; all find the same numbers.
enum class scan_kind {
  portable,  // plain C++: every processor (block_scan_portable.cpp)
  avx2,      // x86-64 processors with AVX2 (block_scan_avx2.cpp)
};

// Finds the numbers that integer extraction would read one after another
// from first on, and stores their values and where each ends, up to max of
// them (at most tuning::batch_max). Stops before the first number that
// extraction must decide byte by byte: one of 16 digits or more or outside
// 32 bits, one after a byte that is neither white space, a digit nor a sign,
// or after a sign not followed by a digit, and at limit. Returns how many it
// found. first[-1] must be readable, and so must 80 bytes from limit on; no
// run of digits may reach limit.
std::size_t scan_numbers(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                         const char** ends);

// The way scan_numbers classes bytes: the fastest this processor runs,
// unless a test asked for another.
scan_kind current_scan_kind();

namespace detail {

// Whether this processor can run kind: always for portable, never for a
// kernel of another architecture.
bool can_scan(scan_kind kind);

// For tests only: makes scan_numbers use kind, which this processor must be
// able to run. The program itself never calls it.
void use_scan_kind(scan_kind kind);

}  // namespace detail
}  // namespace jolly
