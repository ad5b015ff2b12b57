#include "block_scan.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

#include "digits.h"
#include "tuning.h"

namespace jolly {
namespace {

// One bit per byte of a 64-byte block, bit i for byte i.
struct byte_classes {
  std::uint64_t digit;  // '0' to '9'
  std::uint64_t space;  // blank, \t, \n, \v, \f, \r
  std::uint64_t sign;   // '-' or '+'
};

byte_classes classify_portable(const char* block) {
  byte_classes c{0, 0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    const char byte = block[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (static_cast<unsigned char>(byte - '0') < 10) c.digit |= bit;
    if (detail::is_space(byte)) c.space |= bit;
    if (byte == '-' || byte == '+') c.sign |= bit;
  }
  return c;
}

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
  return {mask_of(in_range(low, '0', 9), in_range(high, '0', 9)), mask_of(space_of(low), space_of(high)),
          mask_of(sign_of(low), sign_of(high))};
}

// The digit words of the numbers found in a batch, waiting for conversion:
// each word holds the number's first eight bytes, each xor '0', so that its
// first length bytes are digits' values.
struct pending {
  std::uint64_t words[tuning::batch_max + 4];
  std::uint8_t lengths[tuning::batch_max + 4];
  std::uint8_t negative[tuning::batch_max + 4];
};

void convert_portable(const pending& p, std::size_t count, std::int32_t* values) {
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = detail::signed_value(detail::digits_value(p.words[i], p.lengths[i]), p.negative[i] != 0);
  }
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

// The scan itself, built once for each way of classing bytes and converting
// digits.
template <byte_classes (*classify)(const char*), void (*convert)(const pending&, std::size_t, std::int32_t*)>
[[gnu::always_inline]] inline std::size_t scan(const char* first, const char* limit, std::size_t max,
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
    // A sign must be followed by a digit; the byte after the block is in the
    // padding when the block reaches limit, and no digit there counts.
    const std::uint64_t digit_next =
        classes.digit >> 1 | (static_cast<unsigned char>(block[64] - '0') < 10 ? std::uint64_t{1} << 63 : 0);
    const std::uint64_t plain = classes.digit | classes.space | (classes.sign & digit_next);
    const std::uint64_t odd = ~(plain & inside);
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
      const std::uint64_t x = detail::load_word(digits) ^ detail::repeated('0');
      const std::uint64_t marks = detail::non_digit_marks(x);
      unsigned length = static_cast<unsigned>(std::countr_zero(marks)) / 8;
      p.words[found] = x;
      p.negative[found] = negative;
      if (marks == 0) [[unlikely]] {
        std::uint64_t magnitude;
        length = detail::short_digits(digits, magnitude);
        if (length == 0 || magnitude > detail::magnitude_limit(negative)) break;
        long_at[long_count] = static_cast<std::uint8_t>(found);
        long_value[long_count++] = detail::signed_value(magnitude, negative);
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

std::size_t scan_portable(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                          const char** ends) {
  return scan<classify_portable, convert_portable>(first, limit, max, values, ends);
}

JOLLY_AVX2 std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                                 const char** ends) {
  return scan<classify_avx2, convert_avx2>(first, limit, max, values, ends);
}

// The one place where the way of scanning is chosen.
scan_kind chosen = detail::can_scan(scan_kind::avx2) ? scan_kind::avx2 : scan_kind::portable;

}  // namespace

namespace detail {

bool can_scan(scan_kind kind) {
  // Also called while static objects are built, before the compiler's own
  // start-up code may have looked at the processor.
  __builtin_cpu_init();
  return kind == scan_kind::portable ||
         (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
          __builtin_cpu_supports("popcnt"));
}

void use_scan_kind(scan_kind kind) { chosen = kind; }

}  // namespace detail

scan_kind current_scan_kind() { return chosen; }

std::size_t scan_numbers(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                         const char** ends) {
  return chosen == scan_kind::avx2 ? scan_avx2(first, limit, max, values, ends)
                                   : scan_portable(first, limit, max, values, ends);
}

}  // namespace jolly
