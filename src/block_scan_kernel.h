// What the block-scan kernels share: the masks a block is classed into and
// the numbers a batch may take from them. Only the kernel files include
// this header; everyone else calls scan_numbers (block_scan.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "block_scan.h"
#include "digits.h"
#include "tuning.h"

namespace jolly::detail {

// The bytes of a block, and so the most numbers that start in one: what a
// kernel's lists of a batch's numbers hold past its last, for the block that
// ends it.
inline constexpr std::size_t block_bytes = 64;

// One bit per byte of a 64-byte block, bit i for byte i.
struct byte_classes {
  std::uint64_t digit;  // '0' to '9'
  // A digit, white space (blank, \t, \n, \v, \f, \r), or a sign ('-' or
  // '+') followed by a digit: the bytes that extraction reads without a
  // decision of its own. The byte after the block (block[64]) may be that
  // digit; it lies in the buffer's padding when the block reaches the end.
  std::uint64_t plain;
};

// plain from the masks of digits, white space and signs, and of the bytes
// followed by a digit: the one rule every kernel classes bytes by (the
// portable kernel applies it to 16 lanes at a time, plain_of).
constexpr std::uint64_t plain_from(std::uint64_t digit, std::uint64_t digit_next, std::uint64_t space,
                                   std::uint64_t sign) {
  return digit | space | (sign & digit_next);
}

// plain_from, the byte after the block (block[64]) looked at for the last.
inline std::uint64_t plain_bytes(const char* block, std::uint64_t digit, std::uint64_t space, std::uint64_t sign) {
  const std::uint64_t digit_next =
      digit >> 1 | (static_cast<unsigned char>(block[64] - '0') < 10 ? std::uint64_t{1} << 63 : 0);
  return plain_from(digit, digit_next, space, sign);
}

// The numbers of a block that a batch may take, from its masks.
struct block_cut {
  // The bytes before the first that extraction decides on its own (the block
  // cut at limit: a digit in the padding after it does not count, and no run
  // of digits reaches it); the digits of a number that starts there stop at
  // that byte at the latest.
  std::uint64_t before_odd;
  // The first digits of the numbers that start before it, not continuing a
  // number of the block before.
  std::uint64_t begins;
  // Whether the block holds such a byte, which ends the batch.
  bool odd;
};

// digit_before: whether the byte before the block is a digit, then, for the
// next block, whether its last byte is. The byte before a batch is not a
// digit that a digit at its start would continue: every read consumes all
// the digits of its number.
inline block_cut cut_block(byte_classes classes, const char* block, const char* limit,
                           std::uint64_t& digit_before) {
  const auto left = static_cast<std::size_t>(limit - block);
  const std::uint64_t inside = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
  const std::uint64_t odd = ~(classes.plain & inside);
  const std::uint64_t before_odd = (odd & (0 - odd)) - 1;
  const std::uint64_t begins = classes.digit & ~(classes.digit << 1 | digit_before) & before_odd;
  digit_before = classes.digit >> 63;
  return {before_odd, begins, odd != 0};
}

}  // namespace jolly::detail
