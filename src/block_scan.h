// Numbers found a 64-byte block at a time: every byte of a block is classed
// at once (digit, white space, sign, anything else), every number's start
// comes from those masks, and the numbers are converted from their starts,
// several at a time, without waiting for the end of the one before.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tuning.h"

namespace jolly {

// The kernels' contract with their callers, tuned in tuning.h, where each is
// described; every kernel asserts what it needs of each beside its code.
// What a kernel may touch beyond what it finds: values it stores past max,
// and bytes it reads from limit on.
using tuning::scan_reads_past_limit;
using tuning::scan_values_past_max;
// The fewest digits that make a batch leave a number to extraction byte by
// byte, whatever its value.
using tuning::scan_refused_digits;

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

// What a batch is judged against: the value before its first, and the top
// of the differences that the difference set takes a batch at a time
// (difference_set::batch_top).
struct batch_link {
  std::int32_t previous;
  std::uint32_t top;
};

// What a scan hands out for a batch of numbers, each array with room for
// scan_values_past_max past the most numbers a batch takes.
struct scanned_batch {
  std::int32_t values[tuning::batch_max + scan_values_past_max];
  // Each value's difference from the one before it (from the link's
  // previous for the first), less one, in the form the difference set
  // takes: |values[i] - values[i - 1]| - 1 in 32 unsigned bits, where a
  // difference of 0 wraps to 2^32 - 1, above every top.
  std::uint32_t offsets[tuning::batch_max + scan_values_past_max];
  // Whether any of the offsets of the numbers found is the link's top or
  // more.
  bool outside;
  number_starts starts;
};

// The offset of value after before, as scanned_batch holds it.
constexpr std::uint32_t offset_between(std::int32_t before, std::int32_t value) {
  const std::int32_t high = value > before ? value : before, low = value > before ? before : value;
  return static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low) - 1;
}

// Finds the numbers that integer extraction would read one after another
// from first on, up to max of them (at most tuning::batch_max), and stores
// their values, their offsets after link.previous and whether any is
// link.top or more, and where they start. Stops before the first number that
// extraction must decide byte by byte: one of scan_refused_digits digits or
// more or outside 32 bits, one after a byte that is neither white space, a
// digit nor a sign, or after a sign not followed by a digit, and at limit.
// Returns how many it found.
// first[-1] must be readable, and where first[0] is a digit, neither a
// digit nor a sign: every read consumes all of its number, so that first
// never stands inside one (first[-1] may be the last digit of the number
// before, as it is after a number read one at a time). scan_reads_past_limit
// bytes from limit on must be readable; no run of digits may reach limit,
// and limit lies less than 2^32 bytes after first.
std::size_t scan_numbers(const char* first, const char* limit, std::size_t max, batch_link link,
                         scanned_batch& batch);

// How this build runs a kernel on this processor.
enum class kernel_support {
  absent,    // not at all: the processor lacks its instructions
  native,    // on the processor's own instructions
  emulated,  // the tests' build with JOLLY_EMULATE_KERNELS: its intrinsics as portable code
};

// A block-scan kernel: scan_numbers for one instruction set. All kernels find
// the same numbers.
struct scan_kernel {
  const char* name;  // as JOLLY_SCAN, the tests and the benchmarks call it
  kernel_support (*support)();
  std::size_t (*scan)(const char* first, const char* limit, std::size_t max, batch_link link, scanned_batch& batch);

  bool runs() const { return support() != kernel_support::absent; }
};

// Every kernel this build has, fastest first; the last, portable, runs on
// every processor.
std::span<const scan_kernel> scan_kernels();

// The kernel scan_numbers runs: the first in scan_kernels() that this
// processor runs, chosen once, at the first scan or the first call of this
// function, unless the build (JOLLY_SCAN) or a test asked for another.
const scan_kernel& current_scan_kernel();

namespace detail {

// For tests only: makes scan_numbers use kernel, one of scan_kernels() that
// this processor runs. The program itself never calls it.
void use_scan_kernel(const scan_kernel& kernel);

// For tests only: puts the scanner back as a run starts, its kernel not
// chosen yet, so that the next scan (or current_scan_kernel) chooses it.
// Returns the kernel chosen before, or null if none was. The program itself
// never calls it.
const scan_kernel* unchoose_scan_kernel();

}  // namespace detail
}  // namespace jolly
