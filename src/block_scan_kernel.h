// What every block-scan kernel shares: the masks a block is classed into and
// the block loop itself, built once per kernel from that kernel's way of
// classing bytes and converting numbers. Only the kernel files include this
// header; everyone else calls scan_numbers (block_scan.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "block_scan.h"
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

// What a kernel's conversion reads of each number of a batch: the 16 bytes
// from the byte before its first digit (its sign, if it has one) on, as two
// words, head and tail. Room for a block's worth of numbers past the last.
struct number_words {
  std::uint64_t heads[tuning::batch_max + 32];
  std::uint64_t tails[tuning::batch_max + 32];
};

// The number held by a head and a tail of number_words, or false when the
// byte-wise reader must decide it: 15 digits or more, or outside 32 bits.
// Without a branch on its length, which varies from one number to the next
// in no order a processor could predict: this is the plain form of what the
// vector conversions do four at a time.
inline bool number_value(std::uint64_t head, std::uint64_t tail, std::int32_t& value) {
  // The byte before the digits becomes a leading zero: then head holds 1 to
  // 8 digits, and tail the digits after head's seventh, if head has eight.
  const std::uint64_t x = (head ^ repeated('0')) & ~std::uint64_t{0xff};
  const std::uint64_t y = tail ^ repeated('0');
  const std::uint64_t head_marks = non_digit_marks(x);
  // A number that ends in head has no digits in tail.
  const std::uint64_t tail_marks = non_digit_marks(y) | (head_marks != 0 ? 0x80 : 0);
  // countr_zero(0) is 64: a head of eight digits.
  const auto head_length = static_cast<unsigned>(std::countr_zero(head_marks)) / 8;
  const auto tail_length = static_cast<unsigned>(std::countr_zero(tail_marks)) / 8;
  if (tail_length == 8) return false;
  // Shifted in two steps, so that a tail without digits becomes 0.
  const std::uint64_t magnitude = std::uint64_t{digits_value(x, head_length)} * powers_of_ten[tail_length] +
                                  top_digits_value(y << (63 - 8 * tail_length) << 1);
  const bool negative = (head & 0xff) == '-';
  if (magnitude > magnitude_limit(negative)) return false;
  // The sign without a branch: signs come in no order either. Negating in 32
  // unsigned bits takes 2^31 to the most negative value.
  const std::uint32_t minus = 0u - static_cast<std::uint32_t>(negative);
  value = static_cast<std::int32_t>((static_cast<std::uint32_t>(magnitude) ^ minus) - minus);
  return true;
}

// The kernels. Each finds exactly what scan_numbers promises; the dispatch
// in block_scan.cpp calls one of them.
std::size_t scan_portable(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                          number_starts& starts);
#if defined(__x86_64__)
std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                      number_starts& starts);
std::size_t scan_avx512(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                        number_starts& starts);
// Whether this processor runs scan_avx2, and scan_avx512.
bool cpu_runs_avx2();
bool cpu_runs_avx512();
#endif

// The words of eight numbers, from the lowest set bits of mask, each a start
// in block, at heads and tails; as many as mask has, then words from the
// block's end for the bits it lacks, never used.
[[gnu::always_inline]] inline void eight_numbers(std::uint64_t& mask, const char* block, std::uint64_t* heads,
                                                 std::uint64_t* tails) {
  for (unsigned i = 0; i < 8; ++i) {
    // countr_zero(0) is 64.
    const char* const digits = block + std::countr_zero(mask);
    heads[i] = load_word(digits - 1);
    tails[i] = load_word(digits + 7);
    mask &= mask - 1;
  }
}

// The block loop, given a kernel's classify (the masks of one 64-byte block)
// and convert (the values of count numbers from their words; returns how
// many of them it converted before the first it could not). always_inline, so
// that it is compiled with the instruction set of the kernel that calls it.
template <byte_classes (*classify)(const char*),
          std::size_t (*convert)(const number_words&, std::size_t, std::int32_t*)>
[[gnu::always_inline]] inline std::size_t scan_blocks(const char* first, const char* limit, std::size_t max,
                                                      std::int32_t* values, number_starts& starts) {
  number_words words;
  std::size_t found = 0;
  starts.blocks = 0;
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
    std::uint64_t mask = classes.digit & ~(classes.digit << 1 | digit_before) & before_odd;
    digit_before = classes.digit >> 63;
    // The block, for take(): kept in place, and counted only if it holds a
    // number, without a branch.
    starts.offset[starts.blocks] = static_cast<std::uint32_t>(block - first);
    starts.mask[starts.blocks] = mask;
    starts.before[starts.blocks] = static_cast<std::uint32_t>(found);
    starts.blocks += mask != 0;
    // Every number of the block, eight at a time, without a branch per
    // number: blocks of numbers of up to seven bytes have more than eight,
    // blocks of longer ones hardly ever more than sixteen.
    const auto count = static_cast<std::size_t>(std::popcount(mask));
    std::uint64_t* heads = words.heads + found;
    std::uint64_t* tails = words.tails + found;
    eight_numbers(mask, block, heads, tails);
    for (std::size_t i = 8; mask != 0; i += 8) eight_numbers(mask, block, heads + i, tails + i);
    found += count;
    if (odd != 0) break;
  }
  return convert(words, found < max ? found : max, values);
}

}  // namespace jolly::detail
