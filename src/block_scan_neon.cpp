// The NEON block-scan kernel, arm64 only: a block's bytes classed by one
// table lookup per 16 bytes, the digits' and minus signs' bits of all four
// registers gathered in one, from which both masks come, and its numbers
// converted a block at a time: each loaded 16 bytes from the byte before its
// first digit, the first eight digits' bytes of two numbers gathered in a
// register, moved to the top of their words by a shift per word (vshlq), and
// two registers, four numbers, converted together. A block with a number of
// eight digits or more is converted again one number at a time, by
// short_digits. NEON is part of every arm64 processor: the build compiles
// this file only for arm64, and for the tests' emulated kernels on any
// processor.
#include "block_scan_kernel.h"

#include <bit>

#include "neon_intrinsics.h"

namespace jolly::detail {
namespace {

// The words of a register and the bytes of a memory word in one order, as on
// every arm64 Linux system: the conversion's constants are written for it.
static_assert(std::endian::native == std::endian::little, "the NEON kernel is written for little-endian arm64");

// What each byte below 64 is, a bit per class; the table lookup gives 0 for
// every byte from 64 on, as for '+' and every other byte that is not a
// digit, white space or '-': a block without a 0 is a usual one, which needs
// only its digits' and minus signs' masks. Any other takes two masks more,
// by comparisons of its own (unusual_masks).
constexpr std::uint8_t class_digit = 0x80;  // '0' to '9'
constexpr std::uint8_t class_minus = 0x08;  // '-'
constexpr std::uint8_t class_space = 0x01;  // white space
// digit_minus_nibbles shifts register r right by 3 - r and adds them up:
// the digits' bits fill bits 7 to 4, the minus signs' bits 3 to 0, and the
// space bit must be the one that every shift drops.
static_assert(class_digit == 0x80 && class_minus == 0x08 && class_space == 0x01,
              "digit_minus_nibbles puts a byte's digit and minus bits in two nibbles and drops its space bit");

struct class_table {
  std::uint8_t at[64];
};

constexpr class_table make_class_table() {
  class_table t{};
  for (unsigned c = '0'; c <= '9'; ++c) t.at[c] = class_digit;
  for (unsigned c = '\t'; c <= '\r'; ++c) t.at[c] = class_space;
  t.at[unsigned{' '}] = class_space;
  t.at[unsigned{'-'}] = class_minus;
  return t;
}

constexpr class_table byte_class = make_class_table();

// The classes of a block's four registers in one: in lane j, bit 4 + r for
// a digit and bit r for a minus sign at byte 4j + r. Shifts that accumulate
// (vsra) need no masking of the shifted registers, whose space bit falls
// off; only the unshifted one is masked. The digits' mask from it takes two
// instructions, the minus signs' three (their nibble shifted up first), where
// the table's bits took five and nine.
inline uint8x16_t digit_minus_nibbles(uint8x16x4_t c) {
  const uint8x16_t high = vandq_u8(c.val[3], vdupq_n_u8(class_digit | class_minus));
  return vsraq_n_u8(vsraq_n_u8(vsraq_n_u8(high, c.val[2], 1), c.val[1], 2), c.val[0], 3);
}

// The upper nibbles of the 16 lanes of n, lane j's at bits 4j to 4j + 3:
// each copied to its lane's lower nibble (vsri), the narrowing shift then
// takes the upper nibble of each even lane and the lower of each odd.
inline std::uint64_t upper_nibbles(uint8x16_t n) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(vsriq_n_u8(n, n, 4)), 4)), 0);
}

// Bit 7 of every byte of a block as loaded by vld4q_u8, register r holding
// bytes 4j + r in its lane j, as a 64-bit mask, bit i for byte i: inserted
// into one another (vsri), the four registers' bits come to stand in each
// lane j as the upper nibble of bytes 4j to 4j + 3.
inline std::uint64_t mask_of(uint8x16x4_t c) {
  const uint8x16_t pairs_low = vsriq_n_u8(c.val[1], c.val[0], 1);
  const uint8x16_t pairs_high = vsriq_n_u8(c.val[3], c.val[2], 1);
  return upper_nibbles(vsriq_n_u8(pairs_high, pairs_low, 2));
}

// The usual bytes' mask (a class bit set) and the plus signs' of a block
// that is not usual: comparisons of its own, off the usual blocks' path.
std::uint64_t unusual_masks(uint8x16x4_t bytes, uint8x16x4_t c, std::uint64_t& plus) {
  uint8x16x4_t usual, plus_sign;
  for (int r = 0; r < 4; ++r) {
    usual.val[r] = vtstq_u8(c.val[r], c.val[r]);
    plus_sign.val[r] = vceqq_u8(bytes.val[r], vdupq_n_u8('+'));
  }
  plus = mask_of(plus_sign);
  return mask_of(usual);
}

// A block from any byte before limit, and the byte after it (plain_bytes);
// and in convert_block the 16 bytes from the block's last byte for the slots
// past a block's numbers: block_bytes - 2 + 16 bytes from limit on.
static_assert(scan_reads_past_limit >= block_bytes - 2 + 16,
              "the NEON kernel loads 16 bytes from the last byte of a block that starts before limit");

inline byte_classes classify_neon(const char* block, uint8x16x4_t table) {
  const uint8x16x4_t bytes = vld4q_u8(reinterpret_cast<const std::uint8_t*>(block));
  uint8x16x4_t c;
  for (int r = 0; r < 4; ++r) c.val[r] = vqtbl4q_u8(table, bytes.val[r]);
  const uint8x16_t nibbles = digit_minus_nibbles(c);
  const std::uint64_t digit = upper_nibbles(nibbles), minus = upper_nibbles(vshlq_n_u8(nibbles, 4));
  // Most blocks hold nothing but digits, white space and '-': whether this
  // one does takes the smallest class of all four registers, not a mask.
  std::uint64_t usual = ~std::uint64_t{0}, plus = 0;
  if (vminvq_u8(vminq_u8(vminq_u8(c.val[0], c.val[1]), vminq_u8(c.val[2], c.val[3]))) == 0) [[unlikely]] {
    usual = unusual_masks(bytes, c, plus);
  }
  // The usual bytes but '-' are the digits and white space.
  return {digit, plain_bytes(block, digit, usual & ~minus, minus | plus)};
}

// The left shift that moves the digits at the start of each word of x (the
// digits' values) to its top, 64 - 8 L for L digits: the lowest bit of the
// lowest byte that is not a digit's value, 2^(8 L), converts to a double
// exactly, its exponent 1023 + 8 L. A word of eight digits has no such byte
// and gets 1087, which tells it apart.
inline uint64x2_t shift_to_top(uint8x16_t x) {
  const uint64x2_t others = vreinterpretq_u64_u8(vcgtq_u8(x, vdupq_n_u8(9)));
  const uint64x2_t lowest = vandq_u64(others, vreinterpretq_u64_s64(vnegq_s64(vreinterpretq_s64_u64(others))));
  const uint64x2_t exponent = vshrq_n_u64(vreinterpretq_u64_f64(vcvtq_f64_u64(lowest)), 52);
  return vsubq_u64(vdupq_n_u64(1023 + 64), exponent);
}

// The values of four numbers of up to eight digits, each at the top of a
// word of two registers (numbers 0 and 1, then 2 and 3), as top_digits_value
// gives them: each step sums neighbouring lanes into lanes of the same width
// or, for quads and the octet, twice as wide by a multiplication modulo the
// lane's size: with x = a + 2^w b, where a is the more significant half,
// c a + b = c x - (c 2^w - 1) b.
inline uint32x4_t four_values(uint8x16_t low, uint8x16_t high) {
  const uint8x16_t tens = vreinterpretq_u8_u16(vdupq_n_u16(0x010a));  // bytes 10, 1
  const uint16x8_t pairs = vreinterpretq_u16_u8(vpaddq_u8(vmulq_u8(low, tens), vmulq_u8(high, tens)));
  const uint32x4_t quads = vreinterpretq_u32_u16(vmlsq_n_u16(vmulq_n_u16(pairs, 100), vshrq_n_u16(pairs, 8), 100 * 256 - 1));
  return vmlsq_n_u32(vmulq_n_u32(quads, 10000), vshrq_n_u32(quads, 16), 10000 * 65536 - 1);
}

// The first eight digits' bytes of two numbers, a number a word, each
// loaded from the byte before its first digit: bytes 1 to 8 of the first by
// a table lookup (vqtbl1q_u8), then of the second by another that leaves the
// first word as it is (vqtbx1q_u8, whose index from 16 on keeps its byte). One
// lookup a number, where moving each number's bytes down (vextq_u8) and
// pairing the words (vzip1q_u64) took three instructions for two.
struct table_indices {
  std::uint8_t at[16];
};

constexpr table_indices head_at(unsigned word) {
  table_indices t{};
  for (unsigned i = 0; i < 16; ++i) t.at[i] = i / 8 == word ? static_cast<std::uint8_t>(1 + i % 8) : 0xff;
  return t;
}

constexpr table_indices first_head = head_at(0), second_head = head_at(1);

inline uint8x16_t two_heads(uint8x16_t a, uint8x16_t b, uint8x16_t first_at, uint8x16_t second_at) {
  return vqtbx1q_u8(vqtbl1q_u8(a, first_at), b, second_at);
}

// Which of four numbers, each loaded from the byte before its first digit,
// are negative: that byte at the top of a 32-bit lane a number, compared.
inline uint32x4_t four_minus(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint64x2_t low = vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b));
  const uint64x2_t high = vzip1q_u64(vreinterpretq_u64_u8(c), vreinterpretq_u64_u8(d));
  const uint32x4_t before = vshlq_n_u32(vuzp1q_u32(vreinterpretq_u32_u64(low), vreinterpretq_u32_u64(high)), 24);
  return vceqq_u32(before, vdupq_n_u32(std::uint32_t{'-'} << 24));
}

// Numbers of up to seven digits are converted without a test of their
// length; short_digits tells runs of up to 15 digits apart and gives 0 for
// longer ones.
static_assert(scan_refused_digits > 7 && scan_refused_digits <= 16,
              "scan_refused_digits must lie in 8 to 16 for the NEON kernel");

// One number on its own (short_digits), from the byte before its first
// digit, for a block that holds one of eight digits or more: stores its value
// and returns true, or returns false for one that must be left to the
// byte-wise reader (scan_refused_digits digits or more, short_digits giving
// 0 from 16 on, or outside 32 bits).
inline bool convert_long(const char* before, std::int32_t& value) {
  const bool minus = *before == '-';
  std::uint64_t magnitude = 0;
  const unsigned length = short_digits(before + 1, magnitude);
  if (length == 0 || length >= scan_refused_digits || magnitude > magnitude_limit(minus)) return false;
  value = signed_value(magnitude, minus);
  return true;
}

// The offset from a block of its next number's start, the lowest set bit of
// the block's mask, from reversed, that mask with its bits reversed; clears
// its bit there. Past the last, block_bytes. The mask reversed once a block
// saves a reversal a number: the highest bit is what clz finds, and clearing
// it a shift and a bic.
inline std::size_t next_start(std::uint64_t& reversed) {
  const auto at = static_cast<std::size_t>(std::countl_zero(reversed));
  // At block_bytes (nothing left), the shift by at % 64, 0, clears the top
  // bit of 0: an arm64 shift by a register takes it modulo 64 anyway.
  reversed &= ~((std::uint64_t{1} << 63) >> (at % 64));
#if !defined(JOLLY_EMULATE_KERNELS)
  // Told nothing of the mask, g++ no longer tests it for 0 after each start
  // to load the slots past the last from a constant offset: a branch a
  // number that saves no instruction.
  __asm__("" : "+r"(reversed));
#endif
  return at;
}

// The values of the count numbers of a block that start at the set bits of
// begins, stored from out on, four at a time (up to three more values past
// count, never used): their first eight bytes gathered two a register,
// shifted to the top of their words by their lengths and converted. A block
// with a number of eight digits or more, whose eight bytes hold no end, is
// done again a number at a time (convert_long). Returns how many it
// converted before the first it could not, count if none.
std::size_t convert_block(const char* block, std::uint64_t begins, std::size_t count, std::int32_t* out) {
  const uint8x16_t zeros = vdupq_n_u8('0');
  const uint8x16_t first_at = vld1q_u8(first_head.at), second_at = vld1q_u8(second_head.at);
  const auto* const before = reinterpret_cast<const std::uint8_t*>(block - 1);
  uint32x4_t widest = vdupq_n_u32(0);
  std::uint64_t reversed = reversed_bits(begins);
  // Four numbers taken leave the mask empty once they were its last: the
  // loop needs no count of its own.
  for (std::int32_t* group = out; reversed != 0; group += 4) {
    const uint8x16_t a = vld1q_u8(before + next_start(reversed)), b = vld1q_u8(before + next_start(reversed));
    const uint8x16_t c = vld1q_u8(before + next_start(reversed)), d = vld1q_u8(before + next_start(reversed));
    const uint8x16_t low = vsubq_u8(two_heads(a, b, first_at, second_at), zeros);
    const uint8x16_t high = vsubq_u8(two_heads(c, d, first_at, second_at), zeros);
    const uint64x2_t low_shift = shift_to_top(low), high_shift = shift_to_top(high);
    widest = vmaxq_u32(widest, vmaxq_u32(vreinterpretq_u32_u64(low_shift), vreinterpretq_u32_u64(high_shift)));
    const uint32x4_t magnitude = four_values(vreinterpretq_u8_u64(vshlq_u64(vreinterpretq_u64_u8(low), vreinterpretq_s64_u64(low_shift))),
                                             vreinterpretq_u8_u64(vshlq_u64(vreinterpretq_u64_u8(high), vreinterpretq_s64_u64(high_shift))));
    const uint32x4_t minus = four_minus(a, b, c, d);
    // The sign without a branch; in 32 bits, 2^31 cannot come up here.
    vst1q_s32(group, vreinterpretq_s32_u32(vsubq_u32(veorq_u32(magnitude, minus), minus)));
  }
  // Numbers of up to seven digits, which fit 32 bits, end within their eight
  // bytes. Blocks of them are the rule in most inputs, and blocks with longer
  // ones the rule in others: a branch a processor predicts. The slots past
  // count, which start at the block's end, may take it too, at no cost but
  // time.
  if (vmaxvq_u32(widest) > 64) [[unlikely]] {
    reversed = reversed_bits(begins);
    for (std::size_t k = 0; k < count; ++k) {
      if (!convert_long(block - 1 + next_start(reversed), out[k])) return k;
    }
  }
  return count;
}

// The offsets of the four values from values[group] on, the first after
// before, which then holds those four: in 32 unsigned bits, where the
// difference always fits.
inline uint32x4_t four_offsets(const std::int32_t* values, std::size_t group, int32x4_t& before) {
  const int32x4_t value = vld1q_s32(values + group);
  const int32x4_t after = vextq_s32(before, value, 3);
  before = value;
  return vsubq_u32(
      vsubq_u32(vreinterpretq_u32_s32(vmaxq_s32(value, after)), vreinterpretq_u32_s32(vminq_s32(value, after))),
      vdupq_n_u32(1));
}

// The offsets of the first count values, after previous, four at a time
// (up to three more past count, never used), while the batch's values are
// in the first-level cache; returns whether any is top or more. Only the
// last group, when count is not a multiple of four, has lanes past count
// for the test of the top to leave out.
bool store_offsets(const std::int32_t* values, std::size_t count, batch_link link, std::uint32_t* offsets) {
  int32x4_t before = vdupq_n_s32(link.previous);
  const uint32x4_t top = vdupq_n_u32(link.top);
  uint32x4_t outside = vdupq_n_u32(0);
  std::size_t group = 0;
  for (; group + 4 <= count; group += 4) {
    const uint32x4_t offset = four_offsets(values, group, before);
    vst1q_u32(offsets + group, offset);
    outside = vorrq_u32(outside, vcgeq_u32(offset, top));
  }
  if (group < count) {
    const uint32x4_t offset = four_offsets(values, group, before);
    vst1q_u32(offsets + group, offset);
    // Lane i is past count when count - group <= i.
    const uint32x4_t lane = {0, 1, 2, 3};
    const uint32x4_t found = vcltq_u32(lane, vdupq_n_u32(static_cast<std::uint32_t>(count - group)));
    outside = vorrq_u32(outside, vandq_u32(vcgeq_u32(offset, top), found));
  }
  return vmaxvq_u32(outside) != 0;
}

}  // namespace

// A block's values are stored four at a time, from the found before it
// (fewer than max) on: as a number starts after a byte that is not a digit,
// a block holds block_bytes / 2 of them at most, which reach
// block_bytes / 2 - 1 past max. The offsets reach three past the values found.
static_assert(scan_values_past_max >= block_bytes / 2 - 1,
              "the NEON kernel stores a block's values, four at a time, from any count below max");

// Block by block: its masks, the starts of its numbers, their values; then
// their offsets.
std::size_t scan_neon(const char* first, const char* limit, std::size_t max, batch_link link, scanned_batch& batch) {
  std::int32_t* const values = batch.values;
  number_starts& starts = batch.starts;
  const uint8x16x4_t table = vld1q_u8_x4(byte_class.at);
  std::size_t found = 0;
  starts.blocks = 0;
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += block_bytes) {
    const block_cut cut = cut_block(classify_neon(block, table), block, limit, digit_before);
    starts.add_block(static_cast<std::uint32_t>(block - first), cut.begins, found);
    const auto count = static_cast<std::size_t>(std::popcount(cut.begins));
    // Values past max are never used, and there is room for a block's worth
    // (scan_values_past_max).
    const std::size_t converted = convert_block(block, cut.begins, count, values + found);
    found += converted;
    if (converted < count || cut.odd) break;
  }
  const std::size_t count = found < max ? found : max;
  batch.outside = store_offsets(values, count, link, batch.offsets);
  return count;
}

// Every arm64 processor has NEON.
kernel_support support_neon() {
#if defined(JOLLY_EMULATE_KERNELS)
  return kernel_support::emulated;
#else
  return kernel_support::native;
#endif
}

}  // namespace jolly::detail
