// The AVX2 block-scan kernel, x86-64 only: a block's bytes classed 32 at a
// time, and numbers of up to 14 digits converted four at a time. The build
// compiles this file only where the x86 kernels exist (JOLLY_X86_KERNELS);
// the dispatch (block_scan.cpp) calls it only where the processor has what
// it needs.
#include "block_scan_kernel.h"

#if JOLLY_X86_KERNELS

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

// What the conversion reads of each number of a batch: the 16 bytes
// from the byte before its first digit (its sign, if it has one) on, as two
// words, head and tail. Room for a block's worth of numbers past the last.
struct number_words {
  std::uint64_t heads[tuning::batch_max + 32];
  std::uint64_t tails[tuning::batch_max + 32];
};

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

// Four numbers at a time, each from its head (the sign before its digits made
// a leading zero) and, where the head holds eight digits, its tail; the
// 32-bit limit tested in the vector registers too.
JOLLY_AVX2 std::size_t convert_avx2(const number_words& words, std::size_t count, std::int32_t* values) {
  const __m256i zeros = _mm256_setzero_si256();
  const __m256i powers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(powers_of_ten));
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words.heads + i));
    const __m256i x = _mm256_xor_si256(_mm256_andnot_si256(_mm256_set1_epi64x(0xff), heads),
                                       _mm256_set1_epi64x(static_cast<long long>(repeated('0') & ~std::uint64_t{0xff})));
    const __m256i head_marks = marks_of(x);
    const __m256i head_full = _mm256_cmpeq_epi64(head_marks, zeros);
    __m256i magnitude = top_values(_mm256_sllv_epi64(x, shift_to_top(head_marks)));
    __m256i too_long = zeros;
    // Numbers of up to six digits, which fit 32 bits, end in their heads (a
    // head holds the byte before the digits and seven more). Groups of four
    // of them are the rule in most inputs and longer ones the rule in others,
    // so that this is a branch a processor predicts.
    if (!_mm256_testz_si256(head_full, head_full)) {
      const __m256i y = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words.tails + i)),
                                         _mm256_set1_epi64x(static_cast<long long>(repeated('0'))));
      const __m256i tail_marks = _mm256_or_si256(marks_of(y), _mm256_andnot_si256(head_full, _mm256_set1_epi64x(0x80)));
      too_long = _mm256_cmpeq_epi64(tail_marks, zeros);
      const __m256i tail_shift = shift_to_top(tail_marks);
      // The tail's length, 0 to 7, picks its power of ten; shifted by 64, a
      // tail without digits becomes 0.
      const __m256i scale = _mm256_permutevar8x32_epi32(
          powers, _mm256_srli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(64), tail_shift), 3));
      magnitude = _mm256_add_epi64(_mm256_mul_epu32(magnitude, scale), top_values(_mm256_sllv_epi64(y, tail_shift)));
    }
    const __m256i minus = _mm256_cmpeq_epi64(_mm256_and_si256(heads, _mm256_set1_epi64x(0xff)), _mm256_set1_epi64x('-'));
    // 2^31 - 1, or 2^31 for a negative number.
    const __m256i limit = _mm256_sub_epi64(_mm256_set1_epi64x(0x7fffffff), minus);
    const __m256i refused = _mm256_or_si256(too_long, _mm256_cmpgt_epi64(magnitude, limit));
    const __m256i value = _mm256_sub_epi64(_mm256_xor_si256(magnitude, minus), minus);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(value, low_halves)));
    if (const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(refused)); lanes != 0) [[unlikely]] {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(lanes)));
      return at < count ? at : count;
    }
  }
  return count;
}

// The words of eight numbers, from the lowest set bits of mask, each a start
// in block, at heads and tails; as many as mask has, then words from the
// block's end for the bits it lacks, never used.
JOLLY_AVX2 inline void eight_numbers(std::uint64_t& mask, const char* block, std::uint64_t* heads,
                           std::uint64_t* tails) {
  for (unsigned i = 0; i < 8; ++i) {
    // countr_zero(0) is 64.
    const char* const digits = block + std::countr_zero(mask);
    heads[i] = load_word(digits - 1);
    tails[i] = load_word(digits + 7);
    mask &= mask - 1;
  }
}

}  // namespace

// The words of every number of the batch, then their values (convert_avx2,
// which returns how many of them it converted before the first it could
// not).
JOLLY_AVX2 std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                                 number_starts& starts) {
  number_words words;
  std::size_t found = 0;
  starts.blocks = 0;
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += 64) {
    const block_cut cut = cut_block(classify_avx2(block), block, limit, digit_before);
    starts.add_block(static_cast<std::uint32_t>(block - first), cut.begins, found);
    // Every number of the block, eight at a time, without a branch per
    // number: blocks of numbers of up to seven bytes have more than eight,
    // blocks of longer ones hardly ever more than sixteen.
    std::uint64_t mask = cut.begins;
    std::uint64_t* heads = words.heads + found;
    std::uint64_t* tails = words.tails + found;
    eight_numbers(mask, block, heads, tails);
    for (std::size_t i = 8; mask != 0; i += 8) eight_numbers(mask, block, heads + i, tails + i);
    found += static_cast<std::size_t>(std::popcount(cut.begins));
    if (cut.odd) break;
  }
  const std::size_t count = found < max ? found : max;
  // The conversion goes four at a time: the words after the last, which no
  // block may have written, are defined, and their values never used.
  for (std::size_t i = count; i < count + 4; ++i) words.heads[i] = words.tails[i] = 0;
  return convert_avx2(words, count, values);
}

}  // namespace jolly::detail

#endif  // JOLLY_X86_KERNELS
