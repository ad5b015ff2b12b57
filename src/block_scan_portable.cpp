// The portable block-scan kernel: C++ that every compiler and architecture
// builds, and the kernel of every processor that has no other. It classes a
// block 16 bytes at a time in the compilers' generic vector types, which g++
// and clang++ turn into SSE2 on every x86-64 processor and NEON on arm64;
// where the target has no vector unit, which would make them byte by byte,
// eight bytes at a time in 64-bit words. On x86-64 it converts the numbers
// four at a time in SSE2 after the loop that finds them; elsewhere one at a
// time where it finds them.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "block_scan_kernel.h"

namespace jolly::detail {
namespace {

// Whether the compiler makes the generic vector types below vector code:
// SSE2 on x86-64, NEON on arm64, AltiVec and VSX on ppc64el, the vector
// facility on s390x from z13, the vector extension on riscv64. Without one
// (riscv64 as Debian builds it, s390x before z13) it makes them a byte at a
// time, and the usual blocks are classed in 64-bit words instead.
#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__) || defined(__VX__) || defined(__riscv_vector)
constexpr bool generic_vectors = true;
#else
constexpr bool generic_vectors = false;
#endif

// Whether the target counts a word's trailing zeros in an instruction or
// two. riscv64 without its bit-manipulation extension (Zbb, which Debian's
// riscv64 does not assume) calls a library routine of some twenty
// instructions instead, twice a number: there the kernel counts them by a
// multiplication (lowest_bit_index, top_shift in digits.h).
#if defined(__riscv) && !defined(__riscv_zbb)
constexpr bool counts_zeros = false;
#else
constexpr bool counts_zeros = true;
#endif

using bytes16 = std::uint8_t __attribute__((vector_size(16)));
using signed16 = std::int8_t __attribute__((vector_size(16)));
using words2 = std::uint64_t __attribute__((vector_size(16)));

bytes16 load16(const char* p) {
  bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr bytes16 splat(std::uint8_t c) {
  return bytes16{c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
}

// The lanes of a comparison (all ones or all zeros) as 16 bits, lane i to
// bit i. SSE2, which every x86-64 processor has, does that in one
// instruction. Elsewhere each byte keeps only its own bit of eight (1, 2,
// ..., 128), so the bytes of each half add up without a carry to that half's
// 8-bit mask, which a multiplication by 0x0101010101010101 gathers in its top
// byte: a sum, the same whatever order the bytes have in the word, so
// big-endian targets need no swap here.
std::uint64_t bits_of(bytes16 lanes) {
#if defined(__SSE2__)
  // pmovmskb clears the bits above the 16 it sets.
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(lanes)));
#else
  constexpr bytes16 weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const auto halves = reinterpret_cast<words2>(lanes & weights);
  constexpr std::uint64_t sum_bytes = 0x0101010101010101;
  return (halves[0] * sum_bytes) >> 56 | ((halves[1] * sum_bytes) >> 56) << 8;
#endif
}

// Whether every lane of a comparison is all ones.
bool all_of(bytes16 lanes) {
  const auto halves = reinterpret_cast<words2>(lanes);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

// The lanes whose byte lies in lo to lo + count - 1. Moved by 0x7f - (lo +
// count - 1), those bytes are the count largest signed ones: one addition
// and one signed comparison, which SSE2 has (it has no unsigned one), with
// the moved bytes on the side that it overwrites.
bytes16 in_range(bytes16 v, std::uint8_t lo, std::uint8_t count) {
  const auto moved = reinterpret_cast<signed16>(v + splat(static_cast<std::uint8_t>(0x7f - (lo + count - 1))));
  return reinterpret_cast<bytes16>(moved > reinterpret_cast<signed16>(splat(static_cast<std::uint8_t>(0x7f - count))));
}

bytes16 digits_of(bytes16 v) { return in_range(v, '0', 10); }

bytes16 lanes_of(bytes16 v, char c) { return reinterpret_cast<bytes16>(v == splat(static_cast<std::uint8_t>(c))); }

// A block from any byte before limit, and the byte after it (plain_bytes):
// block_bytes bytes from limit on. A number's words (load_word,
// short_digits) start before limit and end within them.
static_assert(scan_reads_past_limit >= block_bytes, "the portable kernel classes a block from any byte before limit");

// The minus signs of a block as its comparison's lanes, 0 or -1 a byte, from
// the one before the block: lane i + 1 for byte i, so that a number's start
// looks up its sign at its own offset, in one load of a signed byte.
struct minus_lanes {
  std::int8_t lanes[1 + block_bytes];

  // Makes lane 0 the last byte's of the block before: the next block's
  // lanes follow.
  void carry() { lanes[0] = lanes[block_bytes]; }
};

// The plain mask of a block that holds a byte other than digits, blanks,
// line feeds and minus signs before a digit: every white-space byte and sign,
// and the byte after the block, in the generic vector types on every target
// (few blocks need it). A function of its own, named as the block scan's
// are, so that the usual blocks' comparisons need not be kept for it.
[[gnu::noinline]] std::uint64_t scan_plain_in_full(const char* block, std::uint64_t digit) {
  std::uint64_t digit_or_space = 0, sign = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const bytes16 v = load16(block + 16 * i);
    const bytes16 space = lanes_of(v, ' ') | in_range(v, '\t', 5);
    digit_or_space |= bits_of(digits_of(v) | space) << 16 * i;
    sign |= bits_of(lanes_of(v, '-') | lanes_of(v, '+')) << 16 * i;
  }
  return plain_bytes(block, digit, digit_or_space, sign);
}

// The masks that tell a usual block, one of nothing but digits, blanks, line
// feeds and minus signs: its digits, its minus signs, and whether it is one.
struct usual_masks {
  std::uint64_t digit, minus;
  bool usual;
};

// usual_masks with four comparisons a lane, 16 bytes at a time, the block's
// minus lanes stored from lane 1 on.
usual_masks usual_by_vectors(const char* block, minus_lanes& minus_of) {
  bytes16 usual = splat(0xff);
  std::uint64_t digit = 0, minus = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const bytes16 v = load16(block + 16 * i);
    const bytes16 digits = digits_of(v), signs = lanes_of(v, '-');
    usual &= digits | signs | lanes_of(v, ' ') | lanes_of(v, '\n');
    digit |= bits_of(digits) << 16 * i;
    minus |= bits_of(signs) << 16 * i;
    std::memcpy(minus_of.lanes + 1 + 16 * i, &signs, sizeof signs);
  }
  return {digit, minus, all_of(usual)};
}

// A word in memory in load_word's order.
void store_word(char* p, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(p, &word, sizeof word);
}

// usual_masks eight bytes at a time, for targets whose compilers make the
// generic vector types byte by byte: the block's minus lanes stored from
// lane 1 on.
usual_masks usual_by_words(const char* block, minus_lanes& minus_of) {
  std::uint64_t usual = high_bits, digit = 0, minus = 0;
  for (unsigned i = 0; i < block_bytes / 8; ++i) {
    const std::uint64_t w = load_word(block + 8 * i);
    const std::uint64_t digits = digit_bytes(w), signs = bytes_of(w, '-');
    usual &= digits | signs | bytes_of(w, ' ') | bytes_of(w, '\n');
    digit |= bits_of_word(digits) << 8 * i;
    minus |= bits_of_word(signs) << 8 * i;
    store_word(reinterpret_cast<char*>(minus_of.lanes) + 1 + 8 * i, (signs >> 7) * 0xff);
  }
  return {digit, minus, usual == high_bits};
}

// Most blocks hold nothing but digits, blanks, line feeds and minus signs
// before a digit: those are classed with four comparisons a byte and the
// signs' rule tested on the masks. Any other block (a tab, a carriage return,
// a plus sign, the buffer's zero padding) is classed in full. Stores the
// block's minus lanes from lane 1 on.
byte_classes classify_portable(const char* block, minus_lanes& minus_of) {
  const usual_masks masks = generic_vectors ? usual_by_vectors(block, minus_of) : usual_by_words(block, minus_of);
  const bool usual_block = masks.usual && minus_signs_before_digits(block, masks.digit, masks.minus);
  return {masks.digit, usual_block ? ~std::uint64_t{0} : scan_plain_in_full(block, masks.digit)};
}

}  // namespace

// Every processor runs it: plain C++.
kernel_support support_portable() { return kernel_support::native; }

namespace {

// The offsets of the first count values after previous, and whether any is
// top or more: a loop without an early exit, which the compiler turns into
// vector code (SSE2 on x86-64, NEON, VSX), while the values are in the
// first-level cache.
bool store_offsets(const std::int32_t* values, std::size_t count, batch_link link, std::uint32_t* offsets) {
  if (count == 0) return false;
  if (count > tuning::batch_max) __builtin_unreachable();
  offsets[0] = offset_between(link.previous, values[0]);
  std::uint32_t outside = offsets[0] >= link.top;
  for (std::size_t i = 1; i < count; ++i) {
    // |a - b|: the difference, negated where a < b, without a branch.
    const std::int32_t a = values[i], b = values[i - 1];
    const std::uint32_t step = static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
    const std::uint32_t flip = 0u - static_cast<std::uint32_t>(a < b);
    offsets[i] = (step ^ flip) - flip - 1;
    outside |= static_cast<std::uint32_t>(offsets[i] >= link.top);
  }
  return outside != 0;
}

// On x86-64 the numbers of one to seven digits are converted four at a time
// after the loop over the blocks, in SSE2, from their words as the loop
// leaves them (below_top_digits_value's form) and their flips: the loop only
// shifts and stores each. SSE2 multiplies 16-bit lanes and adds them in
// pairs (pmaddwd), for which the generic vector types have no operator;
// elsewhere each number is converted where it is found.
#if defined(__SSE2__)
constexpr bool converts_later = true;

// The values of count numbers from their words and flips (0, or -1 for a
// minus sign), four at a time: words, flips and values must hold count
// rounded up to four. Moved to the top, each 16-bit lane of a word times
// 10 2^8 + 1 holds its pair in its high byte (a lane a + 2^8 b gives 2^8 (10
// a + b) + a); pmaddwd sums pairs into quads by 100 and 1, and the quads,
// packed back into 16 bits (9999 at most), into octets by 10000 and 1.
void convert_later(const std::uint64_t* words, const std::int32_t* flips, std::size_t count,
                   std::int32_t* values) {
  // Hidden from g++, which would make the multiplication four shifts and
  // additions.
  __m128i pairs = _mm_set1_epi16(10 << 8 | 1);
  __asm__("" : "+x"(pairs));
  const __m128i quads = _mm_set1_epi32(1 << 16 | 100), octets = _mm_set1_epi32(1 << 16 | 10000);
  for (std::size_t i = 0; i < count; i += 4) {
    __m128i low = _mm_slli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)), 8);
    __m128i high = _mm_slli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i + 2)), 8);
    low = _mm_madd_epi16(_mm_srli_epi16(_mm_mullo_epi16(low, pairs), 8), quads);
    high = _mm_madd_epi16(_mm_srli_epi16(_mm_mullo_epi16(high, pairs), 8), quads);
    const __m128i magnitudes = _mm_madd_epi16(_mm_packs_epi32(low, high), octets);
    const __m128i flip = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flips + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), _mm_sub_epi32(_mm_xor_si128(magnitudes, flip), flip));
  }
}
#else
constexpr bool converts_later = false;
#endif

}  // namespace

// A number whose first eight bytes hold an end, seven digits at most, is
// converted without a test of its length; short_digits tells runs of up to
// 15 digits apart and gives 0 for longer ones.
static_assert(scan_refused_digits > 7 && scan_refused_digits <= 16,
              "scan_refused_digits must lie in 8 to 16 for the portable kernel");
// Every number that starts in a block is converted and stored before the
// count is held to max, so that the loop over a block's numbers has no other
// exit: a block holds at most block_bytes / 2 starts (a digit and the byte
// after it each), all but the first of them perhaps past max.
static_assert(scan_values_past_max >= block_bytes / 2 - 1, "the portable kernel stores a block's numbers past max");
// Converted later, four at a time, the values found are stored up to three
// past the last.
static_assert(!converts_later || scan_values_past_max >= block_bytes / 2 - 1 + 3,
              "the portable kernel converts its numbers four at a time");

// Without vector conversion, a number is cheapest converted where its start
// is found, while its word is at hand; with SSE2 its word is shifted there
// and converted later, four at a time (converts_later). The offsets follow
// in a pass of their own, which the compiler makes vector code (taken one at
// a time in the loop below, they cost 1.15 of 1.4.0's time on most shapes).
std::size_t scan_portable(const char* first, const char* limit, std::size_t max, batch_link link,
                          scanned_batch& batch) {
  number_starts& starts = batch.starts;
  std::size_t found = 0;
  starts.blocks = 0;
  // Where the numbers converted later wait (converts_later; elsewhere unused
  // and a lane long): each one's word and flip; and each longer one,
  // converted where it is found, its place and value.
  constexpr std::size_t later_capacity = converts_later ? tuning::batch_max + scan_values_past_max : 1;
  [[maybe_unused]] std::uint64_t later_words[later_capacity];
  [[maybe_unused]] std::int32_t later_flips[later_capacity];
  [[maybe_unused]] std::uint32_t long_places[later_capacity];
  [[maybe_unused]] std::int32_t long_values[later_capacity];
  [[maybe_unused]] std::size_t longs = 0;
  // Whether the last byte of the block before is a digit (digit_before) and
  // whether it is a minus sign (minus_of's lane 0, carried): before the
  // first block, neither (scan_numbers' contract).
  std::uint64_t digit_before = 0;
  minus_lanes minus_of;
  minus_of.lanes[block_bytes] = 0;
  // Hidden from g++, which would make the multiplication by it three
  // instructions a number rather than one.
  std::uint64_t factor = pair_factor;
  __asm__("" : "+r"(factor));
  for (const char* block = first; block < limit && found < max; block += block_bytes) {
    minus_of.carry();
    const block_cut cut = cut_block(classify_portable(block, minus_of), block, limit, digit_before);
    starts.add_block(static_cast<std::uint32_t>(block - first), cut.begins, found);
    std::uint64_t mask = cut.begins;
    // Where the next number goes: its place among those converted later
    // (kept), or its value (value).
    [[maybe_unused]] std::size_t kept = found;
    [[maybe_unused]] std::int32_t* value = batch.values + found;
    for (; mask != 0; mask &= mask - 1) {
      // Each number from its own start: nothing here waits for the number
      // before it.
      const std::size_t at = counts_zeros ? static_cast<unsigned>(std::countr_zero(mask)) : lowest_bit_index(mask);
      const std::uint64_t x = load_word(block + at) ^ repeated('0');
      const std::uint64_t marks = non_digit_marks(x);
      // The sign without a branch: signs come in no order a processor could
      // predict. Negating in 32 unsigned bits takes 2^31 to the most
      // negative value.
      const auto flip = static_cast<std::uint32_t>(std::int32_t{minus_of.lanes[at]});
      std::uint32_t magnitude;
      if (marks != 0) [[likely]] {
        // The first mark is bit 8 * length + 7: shifted by 63 - (8 * length
        // + 7), the digits reach the byte below the top, the mark's byte at
        // the top, which below_top_digits_value leaves out; top_shift moves
        // them to the top itself.
        if constexpr (converts_later) {
          later_words[kept] = x << (std::countr_zero(marks) ^ 63);
          later_flips[kept++] = static_cast<std::int32_t>(flip);
          continue;
        }
        magnitude = counts_zeros ? below_top_digits_value(x << (std::countr_zero(marks) ^ 63), factor)
                                 : top_digits_value(x << top_shift(marks));
      } else {
        // Set by short_digits only for a run of digits, which is all that is
        // read of it; zeroed anyway, since g++ cannot always tell (riscv64).
        std::uint64_t wide = 0;
        const unsigned length = short_digits(block + at, wide);
        if (length == 0 || length >= scan_refused_digits || wide > magnitude_limit(flip != 0)) break;
        magnitude = static_cast<std::uint32_t>(wide);
      }
      const auto signed_value = static_cast<std::int32_t>((magnitude ^ flip) - flip);
      if constexpr (converts_later) {
        // A word of zeros, converted to 0 and then replaced.
        later_words[kept] = 0;
        later_flips[kept] = 0;
        long_places[longs] = static_cast<std::uint32_t>(kept);
        long_values[longs++] = signed_value;
        ++kept;
      } else {
        *value++ = signed_value;
      }
    }
    found = converts_later ? kept : static_cast<std::size_t>(value - batch.values);
    if (mask != 0 || cut.odd) break;
  }
#if defined(__SSE2__)
  // Up to three more words, never used, so that every lane reads a word set.
  for (std::size_t i = found; i < found + 3; ++i) later_words[i] = 0, later_flips[i] = 0;
  convert_later(later_words, later_flips, found, batch.values);
  for (std::size_t i = 0; i < longs; ++i) batch.values[long_places[i]] = long_values[i];
#endif
  found = found < max ? found : max;
  batch.outside = store_offsets(batch.values, found, link, batch.offsets);
  return found;
}

}  // namespace jolly::detail
