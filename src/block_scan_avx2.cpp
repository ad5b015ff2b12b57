// The AVX2 block-scan kernel, x86-64 only: a block's bytes classed 32 at a
// time, the offsets of its numbers' starts from its mask, and numbers of up
// to 14 digits loaded 16 bytes each from those offsets and converted four at
// a time. The build compiles this file only for x86-64, and for the tests'
// emulated kernels on any processor; the dispatch (block_scan.cpp) calls it
// only where the processor has what it needs.
#include "block_scan_kernel.h"

#include <cstring>

#include "x86_intrinsics.h"

namespace jolly::detail {
namespace {

#define JOLLY_AVX2 JOLLY_TARGET("avx2,bmi,bmi2,popcnt")

// Bit i set when byte i lies in lo to lo + span (unsigned): then
// min(byte - lo, span) equals byte - lo.
JOLLY_AVX2 inline __m256i in_range(__m256i bytes, char lo, char span) {
  const __m256i shifted = _mm256_sub_epi8(bytes, _mm256_set1_epi8(lo));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(span)), shifted);
}

JOLLY_AVX2 inline std::uint64_t mask_of(__m256i low, __m256i high) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32 |
         static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
}

JOLLY_AVX2 inline __m256i equal_to(__m256i bytes, char c) { return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c)); }

JOLLY_AVX2 inline __m256i space_of(__m256i bytes) {
  return _mm256_or_si256(equal_to(bytes, ' '), in_range(bytes, '\t', 4));
}

JOLLY_AVX2 inline __m256i sign_of(__m256i bytes) { return _mm256_or_si256(equal_to(bytes, '-'), equal_to(bytes, '+')); }

JOLLY_AVX2 inline byte_classes classify_avx2(const char* block) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const std::uint64_t digit = mask_of(in_range(low, '0', 9), in_range(high, '0', 9));
  return {digit, plain_bytes(block, digit, mask_of(space_of(low), space_of(high)), mask_of(sign_of(low), sign_of(high)))};
}

// Where the numbers of a batch start, as offsets of their first digits from
// first: room for a block's worth past the last.
struct number_offsets {
  std::uint32_t at[tuning::batch_max + 64];
};

// The offsets of eight starts, the lowest set bits of mask, a block's mask of
// starts at offset base from first, stored from out on: as many as mask has,
// then offsets of the block's end for the bits it lacks, never used.
JOLLY_AVX2 inline void eight_offsets(std::uint64_t mask, std::uint32_t base, std::uint32_t* out) {
  for (unsigned i = 0; i < 8; ++i) {
    // tzcnt (BMI), which gives 64 for 0 by itself: std::countr_zero would
    // test for 0 first.
    std::uint32_t at = base + static_cast<std::uint32_t>(_tzcnt_u64(mask));
    // Kept in a register of its own: g++ would otherwise gather the eight
    // into a vector before storing them, for more instructions than it saves.
    __asm__("" : "+r"(at));
    out[i] = at;
    mask = _blsr_u64(mask);
  }
}

// The byte positions of the set bits of every 8-bit mask, lowest first.
struct position_table {
  std::uint8_t at[256][8];
};

constexpr position_table make_position_table() {
  position_table t{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned n = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((mask >> bit & 1) != 0) t.at[mask][n++] = static_cast<std::uint8_t>(bit);
    }
  }
  return t;
}

constexpr position_table positions = make_position_table();

// The offsets of all the starts in mask, as eight_offsets gives them, a byte
// of the mask at a time: its positions from the table, widened to 32 bits and
// moved to the byte's place, eight stored whatever the byte holds, the next
// byte's from just after its last. Writes up to 64 offsets, then up to seven
// more that are never used.
JOLLY_AVX2 inline void offsets_by_byte(std::uint64_t mask, std::uint32_t base, std::uint32_t* out) {
  __m256i at = _mm256_set1_epi32(static_cast<int>(base));
  for (unsigned byte = 0; byte < 8; ++byte) {
    const unsigned bits = static_cast<unsigned>(mask >> (8 * byte)) & 0xff;
    const __m256i in_byte = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(positions.at[bits])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(in_byte, at));
    out += std::popcount(bits);
    at = _mm256_add_epi32(at, _mm256_set1_epi32(8));
  }
}

// The high bit of the first byte that is not a digit's value in each word of
// x, as non_digit_marks does for one.
JOLLY_AVX2 inline __m256i marks_of(__m256i x) {
  return _mm256_and_si256(_mm256_or_si256(_mm256_add_epi64(x, _mm256_set1_epi64x(0x7676767676767676)), x),
                          _mm256_set1_epi64x(static_cast<long long>(repeated(0x80))));
}

// Eight times the count of bytes from each word's first mark on: the shift
// that moves the digits before the mark to the top. The bytes below the
// lowest mark have their high bit in (lowest - 1), and the sum of the others'
// high bits is 128 per byte.
JOLLY_AVX2 inline __m256i shift_to_top(__m256i marks) {
  const __m256i lowest = _mm256_and_si256(marks, _mm256_sub_epi64(_mm256_setzero_si256(), marks));
  const __m256i below = _mm256_add_epi64(lowest, _mm256_set1_epi64x(-1));
  const __m256i from_mark = _mm256_andnot_si256(below, _mm256_set1_epi64x(static_cast<long long>(repeated(0x80))));
  return _mm256_srli_epi64(_mm256_sad_epu8(from_mark, _mm256_setzero_si256()), 4);
}

// top_digits_value of each word.
JOLLY_AVX2 inline __m256i top_values(__m256i v) {
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010a));          // bytes 10, 1
  const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));     // 16-bit 100, 1
  return _mm256_add_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(quads, 32));
}

// The 16 bytes of each of four numbers from the byte before its first digit
// on: the byte before (its sign, if it has one) in the low byte of before,
// the first eight digits' bytes in heads and the seven after in tails (their
// eighth byte 0), lanes in the order 0, 2, 1, 3.
JOLLY_AVX2 inline void four_numbers(const char* first, const std::uint32_t* at, __m256i& before, __m256i& heads,
                                    __m256i& tails) {
  const auto bytes = [first, at](unsigned i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + at[i] - 1));
  };
  const __m256i even = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes(0)), bytes(1), 1);
  const __m256i odd = _mm256_inserti128_si256(_mm256_castsi128_si256(bytes(2)), bytes(3), 1);
  before = _mm256_unpacklo_epi64(even, odd);
  const __m256i even_digits = _mm256_srli_si256(even, 1), odd_digits = _mm256_srli_si256(odd, 1);
  heads = _mm256_unpacklo_epi64(even_digits, odd_digits);
  tails = _mm256_unpackhi_epi64(even_digits, odd_digits);
}

// Four numbers at a time, each from its head and, where the head holds
// eight digits, its tail; the 32-bit limit tested in the vector registers
// too.
JOLLY_AVX2 std::size_t convert_avx2(const char* first, const number_offsets& offsets, std::size_t count,
                                    std::int32_t* values) {
  const __m256i zeros = _mm256_setzero_si256();
  const __m256i digit_zeros = _mm256_set1_epi64x(static_cast<long long>(repeated('0')));
  const __m256i powers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(powers_of_ten));
  // The low halves of lanes 0, 2, 1, 3 back in order 0, 1, 2, 3.
  const __m256i low_halves = _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6);
  for (std::size_t i = 0; i < count; i += 4) {
    __m256i before, heads, tails;
    four_numbers(first, offsets.at + i, before, heads, tails);
    const __m256i x = _mm256_xor_si256(heads, digit_zeros);
    const __m256i head_marks = marks_of(x);
    const __m256i head_full = _mm256_cmpeq_epi64(head_marks, zeros);
    __m256i magnitude = top_values(_mm256_sllv_epi64(x, shift_to_top(head_marks)));
    __m256i too_long = zeros;
    // Numbers of up to seven digits, which fit 32 bits, end in their heads.
    // Groups of four of them are the rule in most inputs and longer ones the
    // rule in others, so that this is a branch a processor predicts.
    if (!_mm256_testz_si256(head_full, head_full)) {
      const __m256i y = _mm256_xor_si256(tails, digit_zeros);
      const __m256i tail_marks = _mm256_or_si256(marks_of(y), _mm256_andnot_si256(head_full, _mm256_set1_epi64x(0x80)));
      const __m256i tail_shift = shift_to_top(tail_marks);
      // 15 digits or more: a tail of seven digits (its eighth byte is the 0
      // after the 16 bytes read), shifted by 8.
      too_long = _mm256_cmpgt_epi64(_mm256_set1_epi64x(9), tail_shift);
      // The tail's length, 0 to 6, picks its power of ten; shifted by 64, a
      // tail without digits becomes 0.
      const __m256i scale = _mm256_permutevar8x32_epi32(
          powers, _mm256_srli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(64), tail_shift), 3));
      magnitude = _mm256_add_epi64(_mm256_mul_epu32(magnitude, scale), top_values(_mm256_sllv_epi64(y, tail_shift)));
    }
    const __m256i minus = _mm256_cmpeq_epi64(_mm256_and_si256(before, _mm256_set1_epi64x(0xff)), _mm256_set1_epi64x('-'));
    // 2^31 - 1, or 2^31 for a negative number.
    const __m256i limit = _mm256_sub_epi64(_mm256_set1_epi64x(0x7fffffff), minus);
    const __m256i refused = _mm256_or_si256(too_long, _mm256_cmpgt_epi64(magnitude, limit));
    const __m256i value = _mm256_sub_epi64(_mm256_xor_si256(magnitude, minus), minus);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(value, low_halves)));
    // Lanes 0, 2, 1, 3: bits 0 and 3 stay, 1 and 2 swap.
    if (const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(refused)); lanes != 0) [[unlikely]] {
      const unsigned in_order = static_cast<unsigned>((lanes & 9) | (lanes & 2) << 1 | (lanes & 4) >> 1);
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(in_order));
      return at < count ? at : count;
    }
  }
  return count;
}

}  // namespace

// The offsets of every number of the batch, then their values (convert_avx2,
// which returns how many of them it converted before the first it could
// not).
JOLLY_AVX2 std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                                 number_starts& starts) {
  number_offsets offsets;
  std::size_t found = 0;
  starts.blocks = 0;
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += 64) {
    const block_cut cut = cut_block(classify_avx2(block), block, limit, digit_before);
    const auto base = static_cast<std::uint32_t>(block - first);
    starts.add_block(base, cut.begins, found);
    // Every number of the block without a branch per number: up to eight
    // one at a time, more a byte of the mask at a time. Blocks of numbers
    // of up to seven bytes have more than eight, blocks of longer ones
    // hardly ever, so that the choice is one a processor predicts.
    const auto numbers = static_cast<std::size_t>(std::popcount(cut.begins));
    std::uint32_t* const out = offsets.at + found;
    if (numbers <= 8) {
      eight_offsets(cut.begins, base, out);
    } else {
      offsets_by_byte(cut.begins, base, out);
    }
    found += numbers;
    if (cut.odd) break;
  }
  const std::size_t count = found < max ? found : max;
  // The conversion goes four at a time: the offsets after the last, which
  // no block may have written, are defined (the batch's first byte), and
  // their values never used.
  std::memset(offsets.at + count, 0, 4 * sizeof offsets.at[0]);
  return convert_avx2(first, offsets, count, values);
}

// Also called while static objects are built, before the compiler's own
// start-up code may have looked at the processor.
kernel_support support_avx2() {
#if defined(JOLLY_EMULATE_KERNELS)
  return kernel_support::emulated;
#else
  __builtin_cpu_init();
  const bool runs = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return runs ? kernel_support::native : kernel_support::absent;
#endif
}

}  // namespace jolly::detail
