// The AVX2 block-scan kernel, x86-64 only: a block's bytes classed 32 at a
// time, 16 bytes of each of its numbers copied from its start as its mask
// gives it, and the batch's numbers converted from those copies eight at a
// time, in 16-bit halves while none of the eight has eight digits or more,
// else four at a time in 64-bit lanes. The build compiles this file only for
// x86-64, and for the tests' emulated kernels on any processor; the dispatch
// (block_scan.cpp) calls it only where the processor has what it needs.
#include "block_scan_kernel.h"

#include "x86_intrinsics.h"

namespace jolly::detail {
namespace {

// What the kernel needs of the processor: its target attribute, and
// support_avx2's test.
#define JOLLY_AVX2_FEATURES(first, then) first(avx2) then(bmi) then(bmi2) then(popcnt)
#define JOLLY_AVX2 JOLLY_TARGET(JOLLY_FEATURE_STRING(JOLLY_AVX2_FEATURES))

JOLLY_AVX2 inline std::uint64_t mask_of(__m256i low, __m256i high) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32 |
         static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
}

// A byte's classes are the bits its two nibbles' entries share: a digit
// 0x80 (high nibble 3, low 0 to 9), white space 0x40 (\t to \r: high 0,
// low 9 to 13) or 0x20 (blank: high 2, low 0), a sign 0x10 (high 2, low 11
// or 13); nothing for any other byte, and for one with its high bit set the
// low nibble's lookup gives 0 by itself.
struct nibble_classes {
  std::uint8_t low[16], high[16];
};

constexpr nibble_classes make_nibble_classes() {
  nibble_classes t{};
  for (unsigned n = 0; n < 16; ++n) {
    t.low[n] = static_cast<std::uint8_t>((n <= 9 ? 0x80 : 0) | (n >= 9 && n <= 13 ? 0x40 : 0) | (n == 0 ? 0x20 : 0) |
                                         (n == 11 || n == 13 ? 0x10 : 0));
  }
  t.high[0] = 0x40;
  t.high[2] = 0x20 | 0x10;
  t.high[3] = 0x80;
  return t;
}

constexpr nibble_classes nibbles = make_nibble_classes();

// The classes of 32 bytes, as nibble_classes has them.
JOLLY_AVX2 inline __m256i classes_of(__m256i bytes) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.low)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles.high)));
  const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0f));
  return _mm256_and_si256(_mm256_shuffle_epi8(low, bytes), _mm256_shuffle_epi8(high, high_nibbles));
}

// A block from any byte before limit, and the byte after it (plain_bytes):
// block_bytes bytes from limit on. The bytes copied for a number
// (eight_windows) start before limit and end within them.
static_assert(scan_reads_past_limit >= block_bytes, "the AVX2 kernel classes a block from any byte before limit");

// The classes' bits that movemask reads, the high bit of each byte: digits
// as they are; digits and white space by adding 0x60, which takes 0x20,
// 0x40 and 0x80 to it and leaves 0x10 below; signs shifted up by three. A
// function of its own, named as the block scan's are, for the blocks that
// are not usual (classify_avx2): few, and the usual blocks' comparisons
// need not be kept for it.
JOLLY_AVX2 [[gnu::noinline]] byte_classes scan_classes_in_full(const char* block) {
  const __m256i low = classes_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
  const __m256i high = classes_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
  const std::uint64_t digit = mask_of(low, high);
  const __m256i spread = _mm256_set1_epi8(0x60);
  const std::uint64_t digit_or_space = mask_of(_mm256_add_epi8(low, spread), _mm256_add_epi8(high, spread));
  const std::uint64_t sign = mask_of(_mm256_slli_epi16(low, 3), _mm256_slli_epi16(high, 3));
  return {digit, plain_bytes(block, digit, digit_or_space, sign)};
}

// The one byte other than a digit that a usual block may hold for each low
// nibble: a blank for 0, a line feed for 10, a minus sign for 13. The other
// entries, 0x80, match no byte: a byte below 0x80 differs from it, and
// shuffle_epi8 gives 0 for a byte of 0x80 or more.
struct usual_bytes {
  std::uint8_t of_low[16];
};

constexpr usual_bytes make_usual_bytes() {
  usual_bytes t{};
  for (auto& b : t.of_low) b = 0x80;
  t.of_low[' ' & 0x0f] = ' ';
  t.of_low['\n' & 0x0f] = '\n';
  t.of_low['-' & 0x0f] = '-';
  return t;
}

constexpr usual_bytes usual = make_usual_bytes();
static_assert((' ' & 0x0f) != ('\n' & 0x0f) && (' ' & 0x0f) != ('-' & 0x0f) && ('\n' & 0x0f) != ('-' & 0x0f),
              "a usual block's blank, line feed and minus sign have low nibbles of their own");

// 0xff in each byte of 32 that is a digit: moved by 0x50, '0' to '9' become
// the only bytes below -118 as signed bytes.
JOLLY_AVX2 inline __m256i digits_of(__m256i bytes) {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(-118), _mm256_add_epi8(bytes, _mm256_set1_epi8(0x50)));
}

// Most blocks hold nothing but digits, blanks, line feeds and minus signs
// before a digit, and every byte of them is plain: those are told by a
// comparison with digits_of's bounds and one lookup of usual a byte, the
// signs' rule tested on the masks. Any other block (a tab, a carriage return,
// a plus sign, a sign before no digit, the buffer's zero padding) is classed
// in full.
JOLLY_AVX2 inline byte_classes classify_avx2(const char* block) {
  const __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(usual.of_low)));
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const __m256i low_digits = digits_of(low), high_digits = digits_of(high);
  const __m256i low_usual = _mm256_or_si256(low_digits, _mm256_cmpeq_epi8(low, _mm256_shuffle_epi8(table, low)));
  const __m256i high_usual = _mm256_or_si256(high_digits, _mm256_cmpeq_epi8(high, _mm256_shuffle_epi8(table, high)));
  const __m256i minus = _mm256_set1_epi8('-');
  const std::uint64_t digit = mask_of(low_digits, high_digits);
  const std::uint64_t signs = mask_of(_mm256_cmpeq_epi8(low, minus), _mm256_cmpeq_epi8(high, minus));
  const bool usual_block = _mm256_movemask_epi8(_mm256_and_si256(low_usual, high_usual)) == -1 &&
                           minus_signs_before_digits(block, digit, signs);
  return usual_block ? byte_classes{digit, ~std::uint64_t{0}} : scan_classes_in_full(block);
}

// The bytes loaded for a number, from the byte before its first digit.
constexpr unsigned number_load_bytes = sizeof(__m128i);

// The number_load_bytes bytes of each number of a batch from the byte before
// its first digit on, copied as its start is found, so that the conversion
// takes two numbers in one load and needs no offsets: room for a block's
// worth past the last, which its groups of eight (up to block_bytes / 2
// starts) and the conversion's last eight never pass.
struct number_windows {
  alignas(sizeof(__m256i)) std::uint8_t at[tuning::batch_max + block_bytes][number_load_bytes];
};

// The windows of eight starts, the lowest set bits of mask, a block's mask of
// starts, stored from out on: as many as mask has, then windows from the
// block's last byte for the bits it lacks, never used. Clears those bits
// from mask.
JOLLY_AVX2 inline void eight_windows(std::uint64_t& mask, const char* block, std::uint8_t (*out)[number_load_bytes]) {
  for (unsigned i = 0; i < 8; ++i) {
    // tzcnt (BMI), which gives 64 for 0 by itself: std::countr_zero would
    // test for 0 first. The mask's next value is taken first, so that the
    // count may overwrite this one: g++ clears a count's register beforehand
    // (tzcnt waits for its old value on some processors) unless it is the
    // mask's own. It still cleared one for the last of the eight, whose
    // mask goes on to the next group: written out, the count is one
    // instruction, and on a processor that waits it waits for a register
    // written a few instructions before.
    const std::uint64_t next = _blsr_u64(mask);
#if defined(JOLLY_EMULATE_KERNELS)
    const auto at = static_cast<std::size_t>(_tzcnt_u64(mask));
#else
    std::size_t at;
    __asm__("tzcnt %1, %0" : "=r"(at) : "r"(mask));
#endif
    _mm_store_si128(reinterpret_cast<__m128i*>(out[i]), _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at - 1)));
    mask = next;
  }
}
// The windows for the bits a block's mask lacks start at its last byte.
static_assert(scan_reads_past_limit >= block_bytes - 1 + number_load_bytes,
              "the AVX2 kernel copies a window from the last byte of any block before limit");

// Added to a byte of a digit's value (a byte less '0'), the spread sets its
// high bit for a value above 9 and for none of 0 to 9; the high bit of each
// byte marks it.
constexpr long long mark_spread = 0x7676767676767676;
static_assert((mark_spread & 0xff) + 9 < 0x80 && (mark_spread & 0xff) + 10 == 0x80,
              "the AVX2 kernel's marks set the high bit for a byte above 9 alone");
constexpr auto high_bits_of_bytes = static_cast<long long>(repeated(0x80));

// The high bit of the first byte that is not a digit's value in each word of
// x, as non_digit_marks does for one. The constants are parameters for
// convert_avx2, which holds them in registers of its own.
JOLLY_AVX2 inline __m256i marks_of(__m256i x, __m256i spread = _mm256_set1_epi64x(mark_spread),
                                   __m256i high_bits = _mm256_set1_epi64x(high_bits_of_bytes)) {
  return _mm256_and_si256(_mm256_or_si256(_mm256_add_epi64(x, spread), x), high_bits);
}

// Eight times the count of bytes from each word's first mark on
// (shift_to_top): the shift that moves the digits before the mark to the
// top. The bytes below the lowest mark have their high bit in (lowest - 1),
// which below_lowest gives, and the sum of the others' high bits is 128 per
// byte, which shift_below takes from it.
JOLLY_AVX2 inline __m256i below_lowest(__m256i marks, __m256i all_ones = _mm256_set1_epi64x(-1),
                                      __m256i zeros = _mm256_setzero_si256()) {
  return _mm256_add_epi64(_mm256_and_si256(marks, _mm256_sub_epi64(zeros, marks)), all_ones);
}

JOLLY_AVX2 inline __m256i shift_below(__m256i below, __m256i high_bits = _mm256_set1_epi64x(high_bits_of_bytes),
                                     __m256i zeros = _mm256_setzero_si256()) {
  const __m256i from_mark = _mm256_andnot_si256(below, high_bits);
  return _mm256_srli_epi64(_mm256_sad_epu8(from_mark, zeros), 4);
}

JOLLY_AVX2 inline __m256i shift_to_top(__m256i marks) { return shift_below(below_lowest(marks)); }

// top_digits_value of each word.
JOLLY_AVX2 inline __m256i top_values(__m256i v) {
  const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010a));          // bytes 10, 1
  const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));     // 16-bit 100, 1
  return _mm256_add_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(quads, 32));
}

// The windows of four numbers, from the one at window on: the byte before
// each number's first digit (its sign, if it has one) in the low byte of
// before, the first eight digits' bytes in heads and the seven after in
// tails, lanes in the order 0, 2, 1, 3. The digits are loaded from a byte
// into the windows, where a shift of each lane cost one instruction more a
// load: a tail's eighth byte is then the next window's first, a byte before
// a number's first digit or 0 past the last, never a digit of its own.
JOLLY_AVX2 inline void four_numbers(const std::uint8_t (*window)[number_load_bytes], __m256i& before, __m256i& heads,
                                    __m256i& tails) {
  const __m256i even = _mm256_load_si256(reinterpret_cast<const __m256i*>(window));
  const __m256i odd = _mm256_load_si256(reinterpret_cast<const __m256i*>(window + 2));
  before = _mm256_unpacklo_epi64(even, odd);
  const std::uint8_t* const digits = window[0] + 1;
  const __m256i even_digits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits));
  const __m256i odd_digits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digits + 2 * number_load_bytes));
  heads = _mm256_unpacklo_epi64(even_digits, odd_digits);
  tails = _mm256_unpackhi_epi64(even_digits, odd_digits);
}

// The values of four numbers, from the bytes four_numbers gives, each from
// its head and, where the head holds eight digits, its tail, in order in
// value; the 32-bit limit tested in the vector registers too. Returns the
// lanes of the numbers that extraction must decide byte by byte, bit i for
// number i.
JOLLY_AVX2 inline unsigned four_values(__m256i before, __m256i heads, __m256i tails, __m128i& value) {
  const __m256i zeros = _mm256_setzero_si256();
  const __m256i digit_zeros = _mm256_set1_epi64x(static_cast<long long>(repeated('0')));
  const __m256i powers = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(powers_of_ten));
  // The low halves of lanes 0, 2, 1, 3 back in order 0, 1, 2, 3.
  const __m256i low_halves = _mm256_setr_epi32(0, 4, 2, 6, 0, 4, 2, 6);
  const __m256i x = _mm256_xor_si256(heads, digit_zeros);
  const __m256i head_marks = marks_of(x);
  const __m256i head_full = _mm256_cmpeq_epi64(head_marks, zeros);
  __m256i magnitude = top_values(_mm256_sllv_epi64(x, shift_to_top(head_marks)));
  __m256i too_long = zeros;
  if (!_mm256_testz_si256(head_full, head_full)) {
    const __m256i y = _mm256_xor_si256(tails, digit_zeros);
    const __m256i tail_marks = _mm256_or_si256(marks_of(y), _mm256_andnot_si256(head_full, _mm256_set1_epi64x(0x80)));
    const __m256i tail_shift = shift_to_top(tail_marks);
    // scan_refused_digits or more: a tail of scan_refused_digits - 8 digits
    // or more (its eighth byte, the next window's first, is no digit of its
    // own), shifted by 8 for each byte it lacks of eight.
    too_long = _mm256_cmpgt_epi64(_mm256_set1_epi64x(8 * (number_load_bytes - scan_refused_digits) + 1), tail_shift);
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
  const __m256i signed_value = _mm256_sub_epi64(_mm256_xor_si256(magnitude, minus), minus);
  value = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(signed_value, low_halves));
  // Lanes 0, 2, 1, 3: bits 0 and 3 stay, 1 and 2 swap.
  const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(refused));
  return static_cast<unsigned>((lanes & 9) | (lanes & 2) << 1 | (lanes & 4) >> 1);
}

// Eight numbers from the one at window on, one of them or more with eight
// digits or more, converted four at a time as four_values does and stored
// from values on. Returns the numbers refused, bit i for number i. A
// function of its own, named as the block scan's are: few groups need it,
// and inlined into convert_avx2 its registers put the usual eight's
// constants on the stack.
JOLLY_AVX2 [[gnu::noinline]] unsigned scan_long_eight(const std::uint8_t (*window)[number_load_bytes],
                                                      std::int32_t* values) {
  __m256i before0, heads0, tails0, before1, heads1, tails1;
  four_numbers(window, before0, heads0, tails0);
  four_numbers(window + 4, before1, heads1, tails1);
  __m128i value0, value1;
  const unsigned refused = four_values(before0, heads0, tails0, value0) | four_values(before1, heads1, tails1, value1) << 4;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm256_inserti128_si256(_mm256_castsi128_si256(value0), value1, 1));
  return refused;
}

// The digits at the top of each word of x, its digits' values, as two
// values of four digits, one in each 32-bit half: the first four digits in
// the low half, the last four in the high one; below as below_lowest gives
// it for the marks of x.
JOLLY_AVX2 inline __m256i four_digit_halves(__m256i x, __m256i below, __m256i high_bits, __m256i zeros, __m256i tens,
                                           __m256i hundreds) {
  const __m256i pairs = _mm256_maddubs_epi16(_mm256_sllv_epi64(x, shift_below(below, high_bits, zeros)), tens);
  return _mm256_madd_epi16(pairs, hundreds);
}

// The offsets of the first count values, 1 or more, and whether any of them
// is the link's top or more: each eight values against the eight that end a
// lane before them, loaded from one value back (at first, the link's
// previous and the first seven). A pass of its own after the conversion,
// whose loop then keeps its constants in registers: taken there, the
// offsets left g++ too few and it reloaded them. Stores eight at a time, up
// to seven past count, never used.
JOLLY_AVX2 inline bool store_offsets(const std::int32_t* values, std::size_t count, batch_link link,
                                     std::uint32_t* offsets) {
  // The largest offset of each lane, unsigned, tested against the top once:
  // one instruction for each eight.
  __m256i largest = _mm256_setzero_si256();
  __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  // Lane 7 set to the link's previous, then moved to lane 0 before lanes 0
  // to 6.
  __m256i before = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(value, _mm256_set1_epi32(link.previous), 0x80),
                                               _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6));
  for (std::size_t i = 0;;) {
    __m256i offset = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_max_epi32(value, before), _mm256_min_epi32(value, before)),
                                      _mm256_set1_epi32(1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + i), offset);
    // Only the last eight may hold lanes past the values: 0 there.
    const std::size_t left = count - i;
    if (left <= 8) {
      offset = _mm256_and_si256(offset, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)),
                                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
      largest = _mm256_max_epu32(largest, offset);
      // Unsigned largest >= top: the larger of the two is largest.
      const __m256i at_top = _mm256_cmpeq_epi32(_mm256_max_epu32(largest, _mm256_set1_epi32(static_cast<int>(link.top))), largest);
      return _mm256_testz_si256(at_top, at_top) == 0;
    }
    largest = _mm256_max_epu32(largest, offset);
    i += 8;
    value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i - 1));
  }
}

// Eight numbers at a time. Where none of them has eight digits or more,
// which is the rule in most inputs, the two halves of each value (below
// 10^4) are packed into 16 bits, signed, and combined eight at a time: no
// such value leaves 32 bits. Otherwise each four of them as four_values
// converts them. Returns how many it converted before the first it could
// not; stores eight values at a time.
JOLLY_AVX2 std::size_t convert_avx2(const number_windows& windows, std::size_t count, scanned_batch& batch) {
  __m256i digit_zeros = _mm256_set1_epi64x(static_cast<long long>(repeated('0')));
  __m256i spread = _mm256_set1_epi64x(mark_spread);
  __m256i high_bits = _mm256_set1_epi64x(high_bits_of_bytes);
  __m256i all_ones = _mm256_set1_epi64x(-1), zeros = _mm256_setzero_si256();
  __m256i tens = _mm256_set1_epi16(0x010a), hundreds = _mm256_set1_epi32(0x00010064);
  __m256i ten_thousands = _mm256_set1_epi32(0x00012710);
  // The byte before each number moved to the top of its 32-bit lane, where
  // a shift leaves nothing else: no mask to hold in a register.
  __m256i minus_byte = _mm256_set1_epi32(static_cast<int>(std::uint32_t{'-'} << 24));
  // packs takes 128 bits of each operand in turn: the numbers 0, 2, 4, 6,
  // 1, 3, 5, 7 (the lanes of four_numbers) back in order.
  __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Hidden from g++, which otherwise builds each of them anew in every
  // round of the loop from a constant in a general register.
#if !defined(JOLLY_EMULATE_KERNELS)
  __asm__("" : "+x"(digit_zeros), "+x"(spread), "+x"(high_bits), "+x"(all_ones), "+x"(zeros), "+x"(tens),
          "+x"(hundreds), "+x"(ten_thousands), "+x"(minus_byte), "+x"(order));
#endif
  for (std::size_t i = 0; i < count; i += 8) {
    __m256i before0, heads0, tails0, before1, heads1, tails1;
    four_numbers(windows.at + i, before0, heads0, tails0);
    four_numbers(windows.at + i + 4, before1, heads1, tails1);
    const __m256i x0 = _mm256_xor_si256(heads0, digit_zeros), x1 = _mm256_xor_si256(heads1, digit_zeros);
    const __m256i marks0 = marks_of(x0, spread, high_bits), marks1 = marks_of(x1, spread, high_bits);
    // A word without a mark (eight digits or more) has no lowest one, and
    // (lowest - 1) has its top bit then alone: the lowest mark is 2^63 at
    // most. vtestpd reads the top bits.
    const __m256i below0 = below_lowest(marks0, all_ones, zeros), below1 = below_lowest(marks1, all_ones, zeros);
    const __m256d full = _mm256_castsi256_pd(_mm256_or_si256(below0, below1));
    if (_mm256_testz_pd(full, full)) [[likely]] {
      // Both halves negated, so that the sum of the two is: packed, as they
      // are, to 16 bits, where one xor and one subtraction take all eight.
      // The packed halves of number n lie in the 32-bit lane n / 2 of the
      // 128-bit half n % 2 (lanes 0, 2, 4, 6 of four_numbers, then 1, 3,
      // 5, 7). For an even n, 32 bytes loaded 2 * n bytes before the window
      // of n have the byte before n at the low byte of that lane, and the
      // byte before n + 1, a window on, at the same lane of the high half:
      // one load and three blends of loads within the eight windows put
      // each number's byte before it in place.
      // The eight windows as the bytes of one object, since the loads
      // reach back from a window into the one before it.
      const auto* const w = reinterpret_cast<const std::uint8_t*>(windows.at + i);
      constexpr std::size_t window = number_load_bytes;
      __m256i before = _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
      before = _mm256_blend_epi32(before, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2 * window - 4)), 0x22);
      before = _mm256_blend_epi32(before, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 4 * window - 8)), 0x44);
      before = _mm256_blend_epi32(before, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 6 * window - 12)), 0x88);
      const __m256i minus = _mm256_cmpeq_epi32(_mm256_slli_epi32(before, 24), minus_byte);
      const __m256i halves = _mm256_packs_epi32(four_digit_halves(x0, below0, high_bits, zeros, tens, hundreds),
                                                four_digit_halves(x1, below1, high_bits, zeros, tens, hundreds));
      const __m256i value = _mm256_permutevar8x32_epi32(
          _mm256_madd_epi16(_mm256_sub_epi16(_mm256_xor_si256(halves, minus), minus), ten_thousands),
          order);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(batch.values + i), value);
      continue;
    }
    const unsigned refused = scan_long_eight(windows.at + i, batch.values + i);
    if (refused != 0) [[unlikely]] {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(refused));
      if (at < count) return at;
    }
  }
  return count;
}
// Values and offsets are stored eight at a time: up to seven past max.
static_assert(scan_values_past_max >= 7, "the AVX2 kernel stores values eight at a time");
// The number_load_bytes - 1 bytes from a number's first digit tell where a
// number of up to number_load_bytes - 2 digits ends, and no longer one; a
// lane whose head has an end has a tail shift of 64, which must not count as
// too long: scan_refused_digits above eight.
static_assert(scan_refused_digits > 8 && scan_refused_digits <= number_load_bytes - 1,
              "scan_refused_digits must lie in 9 to 15 for the AVX2 kernel");

}  // namespace

// The windows of every number of the batch, then their values (convert_avx2,
// which returns how many of them it converted before the first it could
// not).
JOLLY_AVX2 std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, batch_link link,
                                 scanned_batch& batch) {
  number_starts& starts = batch.starts;
  number_windows windows;
  std::size_t found = 0;
  starts.blocks = 0;
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += block_bytes) {
    const block_cut cut = cut_block(classify_avx2(block), block, limit, digit_before);
    starts.add_block(static_cast<std::uint32_t>(block - first), cut.begins, found);
    // Every number of the block without a branch per number, eight at a
    // time until none is left, and one group for a block without any (rare
    // but for runs of white space): a block holds one group while its
    // numbers take eight bytes or more with the byte after them, two while
    // they take four or more, so that the count of groups is one a processor
    // predicts.
    std::uint64_t mask = cut.begins;
    auto* out = windows.at + found;
    do {
      eight_windows(mask, block, out);
      out += 8;
    } while (mask != 0);
    found += static_cast<std::size_t>(std::popcount(cut.begins));
    if (cut.odd) break;
  }
  const std::size_t count = found < max ? found : max;
  // The conversion goes eight at a time: the windows after the last, which
  // no block may have written, are defined (no digits), and their values
  // never used.
  // Stored a register at a time: g++ makes a memset of these 128 bytes, or
  // a loop of stores it knows to be zeros, a rep stos, whose start-up a
  // short batch feels (cases of 100 values took 5% longer); the empty asm
  // hides the zeros from it.
  __m128i none = _mm_setzero_si128();
#if !defined(JOLLY_EMULATE_KERNELS)
  __asm__("" : "+x"(none));
#endif
  for (unsigned i = 0; i < 8; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(windows.at[count + i]), none);
  const std::size_t converted = convert_avx2(windows, count, batch);
  batch.outside = converted > 0 && store_offsets(batch.values, converted, link, batch.offsets);
  return converted;
}

kernel_support support_avx2() {
#if defined(JOLLY_EMULATE_KERNELS)
  return kernel_support::emulated;
#else
  return JOLLY_CPU_SUPPORTS(JOLLY_AVX2_FEATURES) ? kernel_support::native : kernel_support::absent;
#endif
}

}  // namespace jolly::detail
