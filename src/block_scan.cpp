#include "block_scan.h"

#include <immintrin.h>

#include <bit>

#include "digits.h"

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

// The scan itself, built once for each way of classing bytes.
template <byte_classes (*classify)(const char*)>
[[gnu::always_inline]] inline std::size_t scan(const char* first, const char* limit, std::size_t max,
                                               std::int32_t* values, const char** ends, std::uint32_t* starts) {
  // First where the numbers start, a block at a time; then their values, one
  // after another but each from its own start.
  std::size_t starts_found = 0;
  // Whether the byte before the block is a digit. The byte before first is
  // not a digit that a digit at first would continue: every read consumes all
  // the digits of its number.
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && starts_found < max; block += 64) {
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
    std::uint64_t found = classes.digit & ~(classes.digit << 1 | digit_before) & before_odd;
    digit_before = classes.digit >> 63;
    const auto offset = static_cast<std::uint32_t>(block - first);
    std::uint32_t* out = starts + starts_found;
    starts_found += static_cast<std::size_t>(std::popcount(found));
    // Eight positions at a time, whether or not there are eight: starts has
    // room for them.
    do {
      for (int j = 0; j < 8; ++j) {
        *out++ = offset + static_cast<std::uint32_t>(std::countr_zero(found));
        found &= found - 1;
      }
    } while (found != 0);
    if (odd != 0) break;
  }
  const std::size_t wanted = starts_found < max ? starts_found : max;
  for (std::size_t i = 0; i < wanted; ++i) {
    const char* const digits = first + starts[i];
    const std::uint64_t negative = digits[-1] == '-';
    const std::uint64_t x = detail::load_word(digits) ^ detail::repeated('0');
    const std::uint64_t marks = detail::non_digit_marks(x);
    std::uint64_t magnitude;
    unsigned length;
    if (marks != 0) [[likely]] {
      // Up to 7 digits: always within 32 bits.
      length = static_cast<unsigned>(std::countr_zero(marks)) / 8;
      magnitude = detail::digits_value(x, length);
    } else {
      length = detail::short_digits(digits, magnitude);
      if (length == 0 || magnitude > detail::magnitude_limit(negative != 0)) return i;
    }
    values[i] = static_cast<std::int32_t>((magnitude ^ (0 - negative)) + negative);
    ends[i] = digits + length;
  }
  return wanted;
}

std::size_t scan_portable(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                          const char** ends, std::uint32_t* starts) {
  return scan<classify_portable>(first, limit, max, values, ends, starts);
}

JOLLY_AVX2 std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                                 const char** ends, std::uint32_t* starts) {
  return scan<classify_avx2>(first, limit, max, values, ends, starts);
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
                         const char** ends, std::uint32_t* starts) {
  return chosen == scan_kind::avx2 ? scan_avx2(first, limit, max, values, ends, starts)
                                   : scan_portable(first, limit, max, values, ends, starts);
}

}  // namespace jolly
