// The NEON block-scan kernel, arm64 only: a block's bytes classed by one
// table lookup per 16 bytes, its masks made four registers at a time, the
// offsets of its numbers' starts from its mask, and numbers of up to 14
// digits loaded 16 bytes each from those offsets and converted two per
// register, with a shift per lane (vshlq) that moves each number's digits to
// the top of its lane. NEON is part of every arm64 processor: the build
// compiles this file only for arm64, and for the tests' emulated kernels on
// any processor.
#include "block_scan_kernel.h"

#include <bit>
#include <cstring>

#include "neon_intrinsics.h"

namespace jolly::detail {
namespace {

// The words of a register and the bytes of a memory word in one order, as on
// every arm64 Linux system: the conversion's constants are written for it.
static_assert(std::endian::native == std::endian::little, "the NEON kernel is written for little-endian arm64");

// What each byte below 64 is, a bit per class; the table lookup gives 0 for
// every byte from 64 on, none of these. A mask is taken from bit 7 of every
// byte (mask_of), so each class is shifted there in turn.
constexpr std::uint8_t class_digit = 0x80;  // '0' to '9'
constexpr std::uint8_t class_minus = 0x40;  // '-'
// A digit, white space or '-': the bytes of most inputs. A block with
// another byte ('+', or one that ends the batch) takes one mask more.
constexpr std::uint8_t class_usual = 0x20;
constexpr std::uint8_t class_plus = 0x10;  // '+'

struct class_table {
  std::uint8_t at[64];
};

constexpr class_table make_class_table() {
  class_table t{};
  for (unsigned c = '0'; c <= '9'; ++c) t.at[c] = class_digit | class_usual;
  for (unsigned c = '\t'; c <= '\r'; ++c) t.at[c] = class_usual;
  t.at[' '] = class_usual;
  t.at['-'] = class_minus | class_usual;
  t.at['+'] = class_plus;
  return t;
}

constexpr class_table byte_class = make_class_table();

// Bit 7 of every byte of a block as loaded by vld4q_u8, register r holding
// bytes 4j + r in its lane j, as a 64-bit mask, bit i for byte i. Inserted
// into one another (vsri), the four registers' bits come to stand in each
// lane j as the nibble of bytes 4j to 4j + 3, twice; the narrowing shift
// then takes the upper nibble of each even lane and the lower of each odd.
inline std::uint64_t mask_of(uint8x16x4_t c) {
  const uint8x16_t pairs_low = vsriq_n_u8(c.val[1], c.val[0], 1);
  const uint8x16_t pairs_high = vsriq_n_u8(c.val[3], c.val[2], 1);
  const uint8x16_t nibble = vsriq_n_u8(pairs_high, pairs_low, 2);
  const uint8x16_t twice = vsriq_n_u8(nibble, nibble, 4);
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(twice), 4)), 0);
}

// The bit that a class has in the table, moved to bit 7.
template <int shift>
inline uint8x16x4_t moved(uint8x16x4_t c) {
  for (auto& v : c.val) v = vshlq_n_u8(v, shift);
  return c;
}

inline byte_classes classify_neon(const char* block, uint8x16x4_t table) {
  const uint8x16x4_t bytes = vld4q_u8(reinterpret_cast<const std::uint8_t*>(block));
  uint8x16x4_t c;
  for (int r = 0; r < 4; ++r) c.val[r] = vqtbl4q_u8(table, bytes.val[r]);
  const std::uint64_t digit = mask_of(c);
  const std::uint64_t minus = mask_of(moved<1>(c));
  const std::uint64_t usual = mask_of(moved<2>(c));
  const std::uint64_t plus = usual == ~std::uint64_t{0} ? 0 : mask_of(moved<3>(c));
  const std::uint64_t digit_next =
      digit >> 1 | (static_cast<unsigned char>(block[64] - '0') < 10 ? std::uint64_t{1} << 63 : 0);
  // Digits and white space, and signs followed by a digit.
  return {digit, (usual & ~minus) | ((minus | plus) & digit_next)};
}

// Where the numbers of a batch start, as offsets of their first digits from
// first: room for a block's worth past the last.
struct number_offsets {
  std::uint32_t at[tuning::batch_max + 64];
};

// The high bit of the first byte that is not a digit's value in each word of
// x, as non_digit_marks does for one.
inline uint64x2_t marks_of(uint64x2_t x) {
  return vandq_u64(vorrq_u64(vaddq_u64(x, vdupq_n_u64(repeated(0x76))), x), vdupq_n_u64(repeated(0x80)));
}

// The left shift that moves the bytes before each word's lowest mark to the
// top: 64 - 8 L for the mark of byte L, whose bit, 2^(8 L + 7), converts to
// a double exactly, its exponent 1023 + 8 L + 7; 0 for a word without a mark.
inline int64x2_t shift_to_top(uint64x2_t marks) {
  const uint64x2_t lowest = vandq_u64(marks, vreinterpretq_u64_s64(vnegq_s64(vreinterpretq_s64_u64(marks))));
  const uint64x2_t exponent = vshrq_n_u64(vreinterpretq_u64_f64(vcvtq_f64_u64(lowest)), 52);
  const uint64x2_t shift = vsubq_u64(vdupq_n_u64(1023 + 7 + 64), exponent);
  return vreinterpretq_s64_u64(vbicq_u64(shift, vceqzq_u64(marks)));
}

// top_digits_value of each word: pairs, quads and the octet, each step a
// multiplication of the more significant half (the lower bytes) and a sum
// of neighbouring lanes into lanes twice as wide.
inline uint64x2_t top_values(uint64x2_t v) {
  const uint16x8_t pairs =
      vpaddlq_u8(vmulq_u8(vreinterpretq_u8_u64(v), vreinterpretq_u8_u16(vdupq_n_u16(0x010a))));  // bytes 10, 1
  const uint32x4_t quads = vpaddlq_u16(vmulq_u16(pairs, vreinterpretq_u16_u32(vdupq_n_u32(0x00010064))));  // 100, 1
  return vpaddlq_u32(vmulq_u32(quads, vreinterpretq_u32_u64(vdupq_n_u64(0x0000000100002710))));  // 10000, 1
}

// From the 16 bytes of two numbers, each from the byte before its first
// digit: the first eight digits' bytes of each, and the seven after (their
// eighth byte 0), one number a lane.
constexpr std::uint8_t head_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 19, 20, 21, 22, 23, 24};
constexpr std::uint8_t tail_bytes[16] = {9, 10, 11, 12, 13, 14, 15, 0xff, 25, 26, 27, 28, 29, 30, 31, 0xff};

// The values of two numbers, as 32 bits each, and which of them (all ones)
// must be left to the byte-wise reader: 15 digits or more, or outside 32
// bits.
struct two_values {
  uint32x2_t value;
  uint32x2_t refused;
};

inline two_values convert_two(const char* a, const char* b, uint8x16_t heads_at, uint8x16_t tails_at) {
  const uint8x16x2_t bytes = {{vld1q_u8(reinterpret_cast<const std::uint8_t*>(a - 1)),
                               vld1q_u8(reinterpret_cast<const std::uint8_t*>(b - 1))}};
  const uint64x2_t zeros = vdupq_n_u64(repeated('0'));
  const uint64x2_t x = veorq_u64(vreinterpretq_u64_u8(vqtbl2q_u8(bytes, heads_at)), zeros);
  const uint64x2_t marks = marks_of(x);
  uint64x2_t magnitude = top_values(vshlq_u64(x, shift_to_top(marks)));
  uint64x2_t too_long = vdupq_n_u64(0);
  const uint64x2_t full = vceqzq_u64(marks);
  // Numbers of up to seven digits, which fit 32 bits, end in their heads: a
  // branch a processor predicts, as they are the rule in most inputs and
  // longer ones the rule in others.
  if (vmaxvq_u32(vreinterpretq_u32_u64(full)) != 0) {
    const uint64x2_t y = veorq_u64(vreinterpretq_u64_u8(vqtbl2q_u8(bytes, tails_at)), zeros);
    // A head that is not full has no tail: its mark at the tail's first byte.
    const uint64x2_t tail_marks = vorrq_u64(marks_of(y), vbicq_u64(vdupq_n_u64(0x80), full));
    // Never 0: the tail's eighth byte, 0 ^ '0', is always marked.
    const int64x2_t tail_shift = shift_to_top(tail_marks);
    // 15 digits or more: a tail of seven digits, shifted by 8.
    too_long = vceqq_s64(tail_shift, vdupq_n_s64(8));
    // The tail's length, 0 to 7, picks its power of ten (10^7 for a number
    // refused anyway).
    const uint64x2_t length = vshrq_n_u64(vsubq_u64(vdupq_n_u64(64), vreinterpretq_u64_s64(tail_shift)), 3);
    const std::uint64_t scale = std::uint64_t{powers_of_ten[vgetq_lane_u64(length, 0)]} |
                                std::uint64_t{powers_of_ten[vgetq_lane_u64(length, 1)]} << 32;
    // The head's value, below 10^8, times at most 10^7 fits 64 bits.
    magnitude = vmlal_u32(top_values(vshlq_u64(y, tail_shift)), vmovn_u64(magnitude), vcreate_u32(scale));
  }
  // The byte before each number, its sign if it has one, at the top of its
  // lane.
  const uint64x2_t before = vshlq_n_u64(vtrn1q_u64(vreinterpretq_u64_u8(bytes.val[0]), vreinterpretq_u64_u8(bytes.val[1])), 56);
  const uint64x2_t minus = vceqq_u64(before, vdupq_n_u64(std::uint64_t{'-'} << 56));
  // 2^31 - 1, or 2^31 for a negative number.
  const uint64x2_t limit_of = vsubq_u64(vdupq_n_u64(0x7fffffff), minus);
  const uint64x2_t refused = vorrq_u64(too_long, vcgtq_u64(magnitude, limit_of));
  // Negated in 64 bits, then cut to 32: 2^31 becomes the most negative value.
  const uint64x2_t value = vsubq_u64(veorq_u64(magnitude, minus), minus);
  return {vmovn_u64(value), vmovn_u64(refused)};
}

// Four numbers at a time, two a register; the 32-bit limit tested in the
// vector registers too. Returns how many it converted before the first it
// could not.
std::size_t convert_neon(const char* first, const number_offsets& offsets, std::size_t count, std::int32_t* values) {
  const uint8x16_t heads_at = vld1q_u8(head_bytes), tails_at = vld1q_u8(tail_bytes);
  for (std::size_t i = 0; i < count; i += 4) {
    const std::uint32_t* at = offsets.at + i;
    const two_values low = convert_two(first + at[0], first + at[1], heads_at, tails_at);
    const two_values high = convert_two(first + at[2], first + at[3], heads_at, tails_at);
    vst1q_s32(values + i, vreinterpretq_s32_u32(vcombine_u32(low.value, high.value)));
    const uint32x4_t refused = vcombine_u32(low.refused, high.refused);
    if (vmaxvq_u32(refused) != 0) [[unlikely]] {
      // A 16-bit lane a number, in order.
      const std::uint64_t lanes = vget_lane_u64(vreinterpret_u64_u16(vmovn_u32(refused)), 0);
      const std::size_t at_refused = i + static_cast<std::size_t>(std::countr_zero(lanes)) / 16;
      return at_refused < count ? at_refused : count;
    }
  }
  return count;
}

}  // namespace

// The offsets of every number of the batch, then their values
// (convert_neon).
std::size_t scan_neon(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                      number_starts& starts) {
  const uint8x16x4_t table = vld1q_u8_x4(byte_class.at);
  number_offsets offsets;
  std::size_t found = 0;
  starts.blocks = 0;
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += 64) {
    const block_cut cut = cut_block(classify_neon(block, table), block, limit, digit_before);
    const auto base = static_cast<std::uint32_t>(block - first);
    starts.add_block(base, cut.begins, found);
    std::uint32_t* out = offsets.at + found;
    for (std::uint64_t m = cut.begins; m != 0; m &= m - 1) *out++ = base + static_cast<std::uint32_t>(std::countr_zero(m));
    found = static_cast<std::size_t>(out - offsets.at);
    if (cut.odd) break;
  }
  const std::size_t count = found < max ? found : max;
  // The conversion goes four at a time: the offsets after the last, which no
  // block may have written, are defined (the batch's first byte, read from
  // the one before it), and their values never used.
  std::memset(offsets.at + count, 0, 4 * sizeof offsets.at[0]);
  return convert_neon(first, offsets, count, values);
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
