// What the block-scan kernels share: the masks a block is classed into and
// the numbers a batch may take from them. Only the kernel files include
// this header; everyone else calls scan_numbers (block_scan.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "block_scan.h"
#include "digits.h"
#include "tuning.h"

namespace jolly::detail {

// The bytes of a block, and so the most numbers that start in one: what a
// kernel's lists of a batch's numbers hold past its last, for the block that
// ends it.
inline constexpr std::size_t block_bytes = 64;
static_assert(block_bytes == std::numeric_limits<std::uint64_t>::digits, "a block's masks hold a bit per byte");

// One bit per byte of a block, bit i for byte i.
struct byte_classes {
  std::uint64_t digit;  // '0' to '9'
  // A digit, white space (blank, \t, \n, \v, \f, \r), or a sign ('-' or
  // '+') followed by a digit: the bytes that extraction reads without a
  // decision of its own. The byte after the block (block[block_bytes]) may
  // be that digit; it lies in the buffer's padding when the block reaches
  // the end.
  std::uint64_t plain;
};

// plain from the mask of digits and white space (the bytes of both, or of
// each: a kernel passes what its classes give), of signs, and of the bytes
// followed by a digit: the one rule every kernel classes bytes by, on 64-bit
// masks or, in the portable kernel, on 16 lanes of a vector at a time.
template <class mask>
constexpr mask plain_from(mask digit_or_space, mask sign, mask digit_next) {
  return digit_or_space | (sign & digit_next);
}

// plain_from for a block whose digits are digit, the byte after the block
// (block[block_bytes]) looked at for the last.
inline std::uint64_t plain_bytes(const char* block, std::uint64_t digit, std::uint64_t digit_or_space,
                                 std::uint64_t sign) {
  const std::uint64_t digit_next =
      digit >> 1 | (static_cast<unsigned char>(block[block_bytes] - '0') < 10 ? std::uint64_t{1} << 63 : 0);
  return plain_from(digit_or_space, sign, digit_next);
}

// Whether every minus sign of a block (minus, a bit per byte) comes before
// a digit, as plain_from asks of a sign: each followed by one of the block's
// digits, or the block's last byte with a digit after the block. For a
// kernel that classes the usual block, one of nothing but digits, blanks,
// line feeds and minus signs, by a rule of its own.
inline bool minus_signs_before_digits(const char* block, std::uint64_t digit, std::uint64_t minus) {
  const std::uint64_t lone = minus & ~(digit >> 1);
  return lone == 0 || (lone == std::uint64_t{1} << 63 && static_cast<unsigned char>(block[block_bytes] - '0') < 10);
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
  const std::uint64_t inside = left >= block_bytes ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
  const std::uint64_t odd = ~(classes.plain & inside);
  const std::uint64_t before_odd = (odd & (0 - odd)) - 1;
  const std::uint64_t begins = classes.digit & ~(classes.digit << 1 | digit_before) & before_odd;
  digit_before = classes.digit >> 63;
  return {before_odd, begins, odd != 0};
}

// Whether any of the first count offsets is top or more: for a batch that a
// kernel cuts short after its vectors have tested more.
inline bool any_outside(const std::uint32_t* offsets, std::size_t count, std::uint32_t top) {
  bool outside = false;
  for (std::size_t i = 0; i < count; ++i) outside |= offsets[i] >= top;
  return outside;
}

// The lanes, of lanes in all, that hold one of the left numbers still to
// come: bit i for lane i.
constexpr unsigned lanes_within(std::size_t left, unsigned lanes) {
  return left >= lanes ? (1u << lanes) - 1 : (1u << left) - 1;
}

}  // namespace jolly::detail

// What an x86 kernel needs of the processor, listed once as a macro
// list(first, then) that applies first to its first feature and then to each
// of the others, in GCC's names (avx2, bmi, ...): from it, the string of the
// kernel's target attribute (clang takes one string, without an empty item)
// and the test of the processor that its support function makes, one
// reading of the processor's features (x86_features, src/x86_intrinsics.h)
// for all of them.
#define JOLLY_FEATURE_FIRST_NAME(feature) #feature
#define JOLLY_FEATURE_NEXT_NAME(feature) "," #feature
#define JOLLY_FEATURE_STRING(list) list(JOLLY_FEATURE_FIRST_NAME, JOLLY_FEATURE_NEXT_NAME)
#define JOLLY_FEATURE_FIRST_BIT(feature) ::jolly::detail::x86_bit(::jolly::detail::x86_feature::feature)
#define JOLLY_FEATURE_NEXT_BIT(feature) | JOLLY_FEATURE_FIRST_BIT(feature)
#define JOLLY_CPU_SUPPORTS(list)                                                                 \
  ((::jolly::detail::x86_features() & (list(JOLLY_FEATURE_FIRST_BIT, JOLLY_FEATURE_NEXT_BIT))) == \
   (list(JOLLY_FEATURE_FIRST_BIT, JOLLY_FEATURE_NEXT_BIT)))
