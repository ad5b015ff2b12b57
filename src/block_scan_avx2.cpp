// The AVX2 block-scan kernel, x86-64 only: a block's bytes classed 32 at a
// time, and numbers of up to seven digits converted four at a time. The build
// compiles this file only for x86-64; the dispatch (block_scan.cpp) calls it
// only where cpu_runs_avx2() says the processor has what it needs.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "block_scan_kernel.h"

namespace jolly::detail {
namespace {

#define JOLLY_AVX2 [[gnu::target("avx2,bmi,bmi2,popcnt")]]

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

JOLLY_AVX2 inline __m256i four_bytes_as_words(const std::uint8_t* bytes) {
  std::int32_t four;
  std::memcpy(&four, bytes, sizeof four);
  return _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
}

// Four numbers at a time, as digits_value does one: the digits shifted to the
// top of their words, then pairs, quads and the octet combined by multiply-adds.
JOLLY_AVX2 void convert_avx2(const pending& p, std::size_t count, std::int32_t* values) {
  const __m256i tens = _mm256_set1_epi16(0x010a);              // bytes 10, 1
  const __m256i hundreds = _mm256_set1_epi32(0x00010064);      // 16-bit 100, 1
  const __m256i ten_thousand = _mm256_set1_epi64x(10000);
  const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.words + i));
    const __m256i shifts = _mm256_sub_epi64(_mm256_set1_epi64x(64),
                                            _mm256_slli_epi64(four_bytes_as_words(p.lengths + i), 3));
    const __m256i digits = _mm256_sllv_epi64(words, shifts);
    const __m256i quads = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, tens), hundreds);
    const __m256i magnitude = _mm256_add_epi64(_mm256_mul_epu32(quads, ten_thousand), _mm256_srli_epi64(quads, 32));
    const __m256i minus = _mm256_sub_epi64(_mm256_setzero_si256(), four_bytes_as_words(p.negative + i));
    const __m256i value = _mm256_sub_epi64(_mm256_xor_si256(magnitude, minus), minus);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(value, low_halves)));
  }
}

}  // namespace

JOLLY_AVX2 std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                                 const char** ends) {
  return scan_blocks<classify_avx2, convert_avx2>(first, limit, max, values, ends);
}

bool cpu_runs_avx2() {
  // Also called while static objects are built, before the compiler's own
  // start-up code may have looked at the processor.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

}  // namespace jolly::detail

#endif  // defined(__x86_64__)
