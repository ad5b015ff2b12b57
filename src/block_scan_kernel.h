// What every block-scan kernel shares: the masks a block is classed into, the
// digit words waiting for conversion, and the block loop itself, built once
// per kernel from that kernel's way of classing bytes and converting digits.
// Only the kernel files include this header; everyone else calls
// scan_numbers (block_scan.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "digits.h"
#include "tuning.h"

namespace jolly::detail {

// One bit per byte of a 64-byte block, bit i for byte i.
struct byte_classes {
  std::uint64_t digit;  // '0' to '9'
  // A digit, white space (blank, \t, \n, \v, \f, \r), or a sign ('-' or
  // '+') followed by a digit: the bytes that extraction reads without a
  // decision of its own. The byte after the block (block[64]) may be that
  // digit; it lies in the buffer's padding when the block reaches the end.
  std::uint64_t plain;
};

// plain from the masks of digits, white space and signs.
inline std::uint64_t plain_bytes(const char* block, std::uint64_t digit, std::uint64_t space, std::uint64_t sign) {
  const std::uint64_t digit_next =
      digit >> 1 | (static_cast<unsigned char>(block[64] - '0') < 10 ? std::uint64_t{1} << 63 : 0);
  return digit | space | (sign & digit_next);
}

// The digit words of the numbers found in a batch, waiting for conversion:
// each word holds the number's first eight bytes, each xor '0', so that its
// first length bytes are digits' values. Four entries of room past the last,
// for conversions four at a time.
struct pending {
  std::uint64_t words[tuning::batch_max + 4];
  std::uint8_t lengths[tuning::batch_max + 4];
  std::uint8_t negative[tuning::batch_max + 4];
};

// The kernels. Each finds exactly what scan_numbers promises; the dispatch
// in block_scan.cpp calls one of them.
std::size_t scan_portable(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                          const char** ends);
#if defined(__x86_64__)
std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                      const char** ends);
// Whether this processor runs scan_avx2.
bool cpu_runs_avx2();
#endif

// The block loop, given a kernel's classify (the masks of one 64-byte block)
// and convert (count pending words to values). always_inline, so that it is
// compiled with the instruction set of the kernel that calls it.
template <byte_classes (*classify)(const char*), void (*convert)(const pending&, std::size_t, std::int32_t*)>
[[gnu::always_inline]] inline std::size_t scan_blocks(const char* first, const char* limit, std::size_t max,
                                                      std::int32_t* values, const char** ends) {
  pending p;
  // Numbers of 8 digits or more, converted on the spot, put in place after
  // the others.
  std::size_t long_count = 0;
  std::uint8_t long_at[tuning::batch_max];
  std::int32_t long_value[tuning::batch_max];
  std::size_t found = 0;
  // Whether the byte before the block is a digit. The byte before first is
  // not a digit that a digit at first would continue: every read consumes all
  // the digits of its number.
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += 64) {
    const byte_classes classes = classify(block);
    const auto left = static_cast<std::size_t>(limit - block);
    const std::uint64_t inside = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
    // A digit in the padding after limit does not count: inside cuts the
    // block at limit, and no run of digits reaches it.
    const std::uint64_t odd = ~(classes.plain & inside);
    // Numbers that start before the first byte extraction would decide on
    // its own; the digits of such a number stop at that byte at the latest.
    const std::uint64_t before_odd = (odd & (0 - odd)) - 1;
    std::uint64_t starts = classes.digit & ~(classes.digit << 1 | digit_before) & before_odd;
    digit_before = classes.digit >> 63;
    for (; starts != 0; starts &= starts - 1) {
      // Each number from its own start: nothing here waits for the number
      // before it.
      const char* const digits = block + std::countr_zero(starts);
      const bool negative = digits[-1] == '-';
      const std::uint64_t x = load_word(digits) ^ repeated('0');
      const std::uint64_t marks = non_digit_marks(x);
      unsigned length = static_cast<unsigned>(std::countr_zero(marks)) / 8;
      p.words[found] = x;
      p.negative[found] = negative;
      if (marks == 0) [[unlikely]] {
        std::uint64_t magnitude;
        length = short_digits(digits, magnitude);
        if (length == 0 || magnitude > magnitude_limit(negative)) break;
        long_at[long_count] = static_cast<std::uint8_t>(found);
        long_value[long_count++] = signed_value(magnitude, negative);
      }
      p.lengths[found] = static_cast<std::uint8_t>(length < 8 ? length : 1);
      ends[found] = digits + length;
      if (++found == max) break;
    }
    if (odd != 0 || starts != 0) break;
  }
  convert(p, found, values);
  for (std::size_t i = 0; i < long_count; ++i) values[long_at[i]] = long_value[i];
  return found;
}

}  // namespace jolly::detail
