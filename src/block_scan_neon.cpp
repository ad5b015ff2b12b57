// The NEON block-scan kernel, arm64 only: a block's bytes classed by one
// table lookup per 16 bytes, its masks made four registers at a time, the
// offsets of its numbers' starts from its mask, and numbers of up to seven
// digits loaded 16 bytes each from those offsets, gathered two a register,
// moved to the top of their lanes by a shift per lane (vshlq)
// and converted four at a time; longer ones the byte-wise way. NEON is part of every arm64 processor: the build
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
  // Most blocks hold nothing but digits, white space and '-': whether this
  // one does takes the smallest byte of all four registers' class bits,
  // not a mask.
  const uint8x16_t all = vandq_u8(vandq_u8(c.val[0], c.val[1]), vandq_u8(c.val[2], c.val[3]));
  std::uint64_t usual = ~std::uint64_t{0}, plus = 0;
  if (vminvq_u8(vshlq_n_u8(all, 2)) < 0x80) [[unlikely]] {
    usual = mask_of(moved<2>(c));
    plus = mask_of(moved<3>(c));
  }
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

// The first eight digits' bytes of two numbers, each loaded from the byte
// before its first digit, one number a word.
inline uint8x16_t two_heads(uint8x16_t a, uint8x16_t b) {
  return vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(vextq_u8(a, a, 1)), vreinterpretq_u64_u8(vextq_u8(b, b, 1))));
}

// Which of four numbers, each loaded from the byte before its first digit,
// are negative: that byte at the top of a 32-bit lane a number, compared.
inline uint32x4_t four_minus(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint64x2_t low = vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b));
  const uint64x2_t high = vzip1q_u64(vreinterpretq_u64_u8(c), vreinterpretq_u64_u8(d));
  const uint32x4_t before = vshlq_n_u32(vuzp1q_u32(vreinterpretq_u32_u64(low), vreinterpretq_u32_u64(high)), 24);
  return vceqq_u32(before, vdupq_n_u32(std::uint32_t{'-'} << 24));
}

// One number the byte-wise way, from the byte before its first digit, for
// a group of four that holds one of eight digits or more: stores its value
// and returns true, or returns false for one that must be left to the
// byte-wise reader (15 digits or more, short_digits giving 0 from 16 on,
// or outside 32 bits).
inline bool convert_long(const char* before, std::int32_t& value) {
  const bool minus = *before == '-';
  std::uint64_t magnitude = 0;
  const unsigned length = short_digits(before + 1, magnitude);
  if (length == 0 || length >= 15 || magnitude > magnitude_limit(minus)) return false;
  value = signed_value(magnitude, minus);
  return true;
}

// Four numbers at a time: their first eight bytes gathered two a register,
// shifted to the top of their words by their lengths and converted. Returns
// how many it converted before the first it could not.
std::size_t convert_neon(const char* first, const number_offsets& offsets, std::size_t count, std::int32_t* values) {
  const uint8x16_t zeros = vdupq_n_u8('0');
  const auto* const before = reinterpret_cast<const std::uint8_t*>(first - 1);
  for (std::size_t i = 0; i < count; i += 4) {
    const std::uint32_t* at = offsets.at + i;
    const uint8x16_t a = vld1q_u8(before + at[0]), b = vld1q_u8(before + at[1]);
    const uint8x16_t c = vld1q_u8(before + at[2]), d = vld1q_u8(before + at[3]);
    const uint8x16_t low = vsubq_u8(two_heads(a, b), zeros);
    const uint8x16_t high = vsubq_u8(two_heads(c, d), zeros);
    const uint64x2_t low_shift = shift_to_top(low), high_shift = shift_to_top(high);
    // Numbers of up to seven digits, which fit 32 bits, end within their
    // eight bytes. Groups of four of them are the rule in most inputs, and
    // longer ones the rule in others: a branch a processor predicts.
    const uint32x4_t widest = vmaxq_u32(vreinterpretq_u32_u64(low_shift), vreinterpretq_u32_u64(high_shift));
    if (vmaxvq_u32(widest) > 64) [[unlikely]] {
      for (std::size_t k = i; k < i + 4 && k < count; ++k) {
        if (!convert_long(first - 1 + offsets.at[k], values[k])) return k;
      }
      continue;
    }
    const uint32x4_t magnitude = four_values(vreinterpretq_u8_u64(vshlq_u64(vreinterpretq_u64_u8(low), vreinterpretq_s64_u64(low_shift))),
                                             vreinterpretq_u8_u64(vshlq_u64(vreinterpretq_u64_u8(high), vreinterpretq_s64_u64(high_shift))));
    const uint32x4_t minus = four_minus(a, b, c, d);
    // The sign without a branch; in 32 bits, 2^31 cannot come up here.
    vst1q_s32(values + i, vreinterpretq_s32_u32(vsubq_u32(veorq_u32(magnitude, minus), minus)));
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
