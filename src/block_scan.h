// Numbers found a 64-byte block at a time: every byte of a block is classed
// at once (digit, white space, sign, anything else), every number's start
// comes from those masks, and the numbers are converted from their starts,
// several at a time, without waiting for the end of the one before.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tuning.h"

namespace jolly {

// The block-scan kernels, one per instruction set; all find the same numbers.
enum class scan_kind {
  portable,  // plain C++: every processor (block_scan_portable.cpp)
  avx2,      // x86-64 processors with AVX2 (block_scan_avx2.cpp)
  avx512,    // x86-64 processors with AVX-512 BW, VBMI and VBMI2 (block_scan_avx512.cpp)
};

// Where the numbers of a batch start, kept a block at a time rather than a
// position per number: each block that holds one by its offset from first
// and the mask of the numbers that start in it, bit i for byte i.
struct number_starts {
  std::uint32_t offset[tuning::batch_max + 1];
  std::uint64_t mask[tuning::batch_max + 1];
  // How many numbers start before each block.
  std::uint32_t before[tuning::batch_max + 1];
  std::size_t blocks;

  // Keeps a block at offset whose numbers start at mask, after before
  // numbers: in place always, and counted only if it holds one, without a
  // branch.
  void add_block(std::uint32_t block_offset, std::uint64_t block_mask, std::size_t numbers_before) {
    offset[blocks] = block_offset;
    mask[blocks] = block_mask;
    before[blocks] = static_cast<std::uint32_t>(numbers_before);
    blocks += block_mask != 0;
  }

  // Where the first digit of number i lies, as an offset from first. Looks
  // from the last block back: most batches are taken whole.
  std::uint32_t offset_of(std::size_t i) const {
    std::size_t b = blocks - 1;
    while (before[b] > i) --b;
    std::uint64_t m = mask[b];
    for (std::size_t k = i - before[b]; k > 0; --k) m &= m - 1;
    return offset[b] + static_cast<std::uint32_t>(std::countr_zero(m));
  }
};

// Finds the numbers that integer extraction would read one after another
// from first on, up to max of them (at most tuning::batch_max), stores their
// values and records where they start. Stops before the first number that
// extraction must decide byte by byte: one of 15 digits or more or outside
// 32 bits, one after a byte that is neither white space, a digit nor a sign,
// or after a sign not followed by a digit, and at limit. Returns how many it
// found. values must have room for max + 64 of them. first[-1] must be
// readable and neither a digit nor a sign (every read consumes all of its
// number), and 128 bytes from limit on must be readable; no run of digits may
// reach limit, and limit lies less than 2^32 bytes after first.
std::size_t scan_numbers(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                         number_starts& starts);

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
