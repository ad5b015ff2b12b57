// Digits to values, eight bytes at a time: the arithmetic that the input
// stream and the block scanner share.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "assume.h"

namespace jolly::detail {

// The six white-space bytes: blank, \t, \n, \v, \f, \r.
inline bool is_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Digits eight at a time: the first byte of a word is its lowest, on every
// target. This is the one place where the byte order matters: a big-endian
// target swaps each word it loads, so that everything after works on the
// same word as a little-endian one.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "jolly builds only for targets whose bytes are in one order, little- or big-endian");

inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t repeated(std::uint8_t byte) { return std::uint64_t{0x0101010101010101} * byte; }

// Given x, a word of bytes each xor '0' (a digit becomes its value, 0 to 9),
// sets the high bit of the first byte that is not a digit's value; bytes
// before it stay clear, bytes after it may go either way.
inline std::uint64_t non_digit_marks(std::uint64_t x) {
  // For a byte of 10 to 0x7f the high bit of x + 0x76 is set, for one above
  // that the high bit of x. A digit's byte never carries into the next.
  return ((x + repeated(0x76)) | x) & repeated(0x80);
}

// How many of the first bytes of x are digits' values, 0 to 8.
inline unsigned digit_run(std::uint64_t x) {
  const std::uint64_t marks = non_digit_marks(x);
  return marks == 0 ? 8 : static_cast<unsigned>(std::countr_zero(marks)) / 8;
}

// Where the run of digits at p ends. Reads 8 bytes at a time from p on.
inline const char* digits_end(const char* p) {
  unsigned run;
  while ((run = digit_run(load_word(p) ^ repeated('0'))) == 8) p += 8;
  return p + run;
}

// Tests of the eight bytes of a word at once (load_word's order), each
// giving the high bit of every byte it holds for: a byte's low seven bits,
// xor c, reach its high bit when 0x7f is added unless they are c, and carry
// into no other byte; xor '0', they reach it when 0x76 is added unless they
// spell a digit. A byte whose own high bit is set is neither.
inline constexpr std::uint64_t high_bits = repeated(0x80), low_bits = repeated(0x7f);

// The high bit of each byte of w that is c, a byte below 0x80.
constexpr std::uint64_t bytes_of(std::uint64_t w, char c) {
  return ~((((w & low_bits) ^ repeated(static_cast<std::uint8_t>(c))) + low_bits) | w) & high_bits;
}

// The high bit of each byte of w that is a digit.
constexpr std::uint64_t digit_bytes(std::uint64_t w) {
  return ~((((w & low_bits) ^ repeated('0')) + repeated(0x76)) | w) & high_bits;
}

// The high bits of a word's bytes (and no other bit) as 8 bits, byte i to
// bit i: the multiplication moves bit 8 i + 7 to bit 56 + i by its term
// 2^(7 (7 - i)), and every other term to a bit of its own, below 56 or past
// 63.
constexpr std::uint64_t bits_of_word(std::uint64_t highs) { return (highs * 0x0002040810204081) >> 56; }

// For targets that count a word's trailing zeros in a library routine
// rather than an instruction (riscv64 without its bit-manipulation
// extension): the same counts in a few instructions each.

// A de Bruijn sequence: the top six bits of it times 2^i differ for each i
// in 0 to 63, and lowest_bit_index looks i up from them.
inline constexpr std::uint64_t de_bruijn = 0x022fdd63cc95386d;

struct de_bruijn_table {
  std::uint8_t index[64];
  constexpr de_bruijn_table() : index{} {
    for (unsigned i = 0; i < 64; ++i) index[(de_bruijn << i) >> 58] = static_cast<std::uint8_t>(i);
  }
};
inline constexpr de_bruijn_table de_bruijn_indices;

// std::countr_zero of m, which must not be 0: its lowest set bit alone,
// m & -m, found by the multiplication.
constexpr unsigned lowest_bit_index(std::uint64_t m) {
  return de_bruijn_indices.index[((m & (0 - m)) * de_bruijn) >> 58];
}

// The left shift that moves the first length digits' values of x to its
// top, 64 - 8 length, from non_digit_marks(x) of a number of 1 to 7 digits,
// whose lowest mark is bit 8 length + 7: that bit alone, moved to bit 8
// length, shifts 0x4038302820181008 by length bytes, which leaves its byte 7
// - length, 64 - 8 length, at the top.
constexpr unsigned top_shift(std::uint64_t marks) {
  return static_cast<unsigned>((((marks & (0 - marks)) >> 7) * 0x4038302820181008) >> 56);
}

// The number spelt by the digits' values at the top of v, below them only
// zero bytes (leading zeros), the more significant digits in the lower
// bytes: pairs in the even bytes, then each step a multiplication and a shift
// that sums neighbouring lanes into lanes twice as wide, quads in 32 bits,
// the octet in 64. With w the lanes' width and x = a + 2^w b, a the more
// significant half, x (c 2^w + 1) holds c a + b from bit w on, once the mask
// has cleared the garbage above a.
inline std::uint32_t top_digits_value(std::uint64_t v) {
  v = v * 10 + (v >> 8);
  v = ((v & 0x00ff00ff00ff00ff) * (100 << 16 | 1)) >> 16;
  v = ((v & 0x0000ffff0000ffff) * (std::uint64_t{10000} << 32 | 1)) >> 32;
  return static_cast<std::uint32_t>(v);
}

// The multiplier of below_top_digits_value's first step, 10 2^8 + 1. g++
// makes a multiplication by it as a constant three instructions on x86-64
// (lea, shl, add): a caller that holds it in a register, hidden from the
// compiler, passes it in and keeps the one.
inline constexpr std::uint64_t pair_factor = 10 << 8 | 1;

// top_digits_value of v << 8: the number spelt by the digits' values in the
// seven bytes below the top of v, the last in byte 6, below them only zero
// bytes; the top byte, whatever it holds, is left out. The shift folds into
// the first step, which becomes one multiplication: v (10 2^8 + 1) gives
// byte i 10 b(i-1) + b(i), the pairs in the even bytes as before and the top
// byte's garbage in byte 7 alone (a pair's sum, 99 at most, carries into no
// other byte), which the mask clears. factor must be pair_factor.
inline std::uint32_t below_top_digits_value(std::uint64_t v, std::uint64_t factor = pair_factor) {
  JOLLY_ASSUME(factor == pair_factor);
  v = (v * factor) & 0x00ff00ff00ff00ff;
  v = (v * (100 << 16 | 1)) >> 16;
  v = ((v & 0x0000ffff0000ffff) * (std::uint64_t{10000} << 32 | 1)) >> 32;
  return static_cast<std::uint32_t>(v);
}

// The number that the first length bytes of x spell, each a digit's value,
// length 1 to 8.
inline std::uint32_t digits_value(std::uint64_t x, unsigned length) { return top_digits_value(x << (64 - 8 * length)); }

inline constexpr std::uint32_t powers_of_ten[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The run of 1 to 15 digits at p, its value stored in magnitude. Returns the
// run's length, or 0 when p holds no digit or 16 digits or more. Reads 16
// bytes from p, which must be readable.
inline unsigned short_digits(const char* p, std::uint64_t& magnitude) {
  const std::uint64_t x = load_word(p) ^ repeated('0');
  const std::uint64_t marks = non_digit_marks(x);
  if (marks != 0) [[likely]] {
    const unsigned length = static_cast<unsigned>(std::countr_zero(marks)) / 8;
    if (length > 0) magnitude = digits_value(x, length);
    return length;
  }
  const std::uint64_t x2 = load_word(p + 8) ^ repeated('0');
  const unsigned more = digit_run(x2);
  if (more == 8) return 0;
  magnitude = std::uint64_t{digits_value(x, 8)} * powers_of_ten[more];
  if (more > 0) magnitude += digits_value(x2, more);
  return 8 + more;
}

// The largest magnitude a 32-bit signed value of that sign holds.
constexpr std::uint64_t magnitude_limit(bool negative) {
  return negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
}

constexpr std::int32_t signed_value(std::uint64_t magnitude, bool negative) {
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

}  // namespace jolly::detail
