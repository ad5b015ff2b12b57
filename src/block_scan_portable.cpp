// The portable block-scan kernel: C++ that every compiler and architecture
// builds, and the kernel of every processor that has no other. It classes a
// block 16 bytes at a time in the compilers' generic vector types, which g++
// and clang++ turn into SSE2 on every x86-64 processor and NEON on arm64, and
// into plain word arithmetic where the target has no vector unit.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "block_scan_kernel.h"

namespace jolly::detail {
namespace {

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
  return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(lanes)));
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

// The lanes whose byte lies in lo to lo + count - 1. Moved by 0x80 - lo, those
// bytes are the count smallest signed ones: one addition and one signed
// comparison, which SSE2 has (it has no unsigned one).
bytes16 in_range(bytes16 v, std::uint8_t lo, std::uint8_t count) {
  const auto moved = reinterpret_cast<signed16>(v + splat(static_cast<std::uint8_t>(0x80 - lo)));
  return reinterpret_cast<bytes16>(moved < reinterpret_cast<signed16>(splat(static_cast<std::uint8_t>(0x80 + count))));
}

bytes16 digits_of(bytes16 v) { return in_range(v, '0', 10); }

bytes16 lanes_of(bytes16 v, char c) { return reinterpret_cast<bytes16>(v == splat(static_cast<std::uint8_t>(c))); }

// A block from any byte before limit, and the byte after it (plain_bytes):
// block_bytes bytes from limit on. A number's words (load_word,
// short_digits) start before limit and end within them.
static_assert(scan_reads_past_limit >= block_bytes, "the portable kernel classes a block from any byte before limit");

// byte_classes, and the minus signs of the block, bit i for byte i.
struct portable_classes {
  byte_classes classes;
  std::uint64_t minus;
};

// Most blocks hold nothing but digits, blanks, line feeds and minus signs
// before digits: those are classed with four comparisons a lane and the
// signs' rule tested on the masks. A block with any other byte (a tab, a
// carriage return, a plus sign, the buffer's zero padding) is classed again
// in full.
portable_classes classify_portable(const char* block) {
  bytes16 v[4], usual = splat(0xff);
  std::uint64_t digit = 0, minus = 0;
  for (unsigned i = 0; i < 4; ++i) {
    v[i] = load16(block + 16 * i);
    const bytes16 digits = digits_of(v[i]), signs = lanes_of(v[i], '-');
    usual &= digits | signs | lanes_of(v[i], ' ') | lanes_of(v[i], '\n');
    digit |= bits_of(digits) << 16 * i;
    minus |= bits_of(signs) << 16 * i;
  }
  // plain_bytes keeps the signs followed by a digit: all of them, or the
  // block is classed in full.
  if (all_of(usual) && plain_bytes(block, digit, 0, minus) == minus) return {{digit, ~std::uint64_t{0}}, minus};
  std::uint64_t digit_or_space = 0, sign = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const bytes16 space = lanes_of(v[i], ' ') | in_range(v[i], '\t', 5);
    digit_or_space |= bits_of(digits_of(v[i]) | space) << 16 * i;
    sign |= bits_of(lanes_of(v[i], '-') | lanes_of(v[i], '+')) << 16 * i;
  }
  return {{digit, plain_bytes(block, digit, digit_or_space, sign)}, minus};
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

// Without vector conversion, a number is cheapest converted where its start
// is found, while its word is at hand; the offsets follow in a pass of their
// own, which the compiler makes vector code (taken one at a time in the loop
// below, they cost 1.15 of 1.4.0's time on most shapes).
std::size_t scan_portable(const char* first, const char* limit, std::size_t max, batch_link link,
                          scanned_batch& batch) {
  number_starts& starts = batch.starts;
  std::size_t found = 0;
  starts.blocks = 0;
  // Whether the last byte of the block before is a digit, and a minus sign;
  // before the first block, neither (scan_numbers' contract).
  std::uint64_t digit_before = 0, minus_before = 0;
  for (const char* block = first; block < limit && found < max; block += block_bytes) {
    const portable_classes classes = classify_portable(block);
    const block_cut cut = cut_block(classes.classes, block, limit, digit_before);
    starts.add_block(static_cast<std::uint32_t>(block - first), cut.begins, found);
    // Bit i: whether byte i - 1 is a minus sign.
    const std::uint64_t negative = classes.minus << 1 | minus_before;
    minus_before = classes.minus >> 63;
    std::uint64_t mask = cut.begins;
    std::int32_t* value = batch.values + found;
    for (; mask != 0; mask &= mask - 1) {
      // Each number from its own start: nothing here waits for the number
      // before it.
      const auto at = static_cast<std::size_t>(std::countr_zero(mask));
      const std::uint64_t x = load_word(block + at) ^ repeated('0');
      const std::uint64_t marks = non_digit_marks(x);
      // The sign without a branch: signs come in no order a processor could
      // predict. Negating in 32 unsigned bits takes 2^31 to the most
      // negative value.
      const std::uint32_t flip = (negative & std::uint64_t{1} << at) != 0 ? ~0u : 0u;
      std::uint32_t magnitude;
      if (marks != 0) [[likely]] {
        // The first mark is bit 8 * length + 7: shifted by 64 - 8 * length,
        // the digits reach the top, 8 then 63 - (8 * length + 7).
        magnitude = top_digits_value((x << 8) << (std::countr_zero(marks) ^ 63));
      } else {
        // Set by short_digits only for a run of digits, which is all that is
        // read of it; zeroed anyway, since g++ cannot always tell (riscv64).
        std::uint64_t wide = 0;
        const unsigned length = short_digits(block + at, wide);
        if (length == 0 || length >= scan_refused_digits || wide > magnitude_limit(flip != 0)) break;
        magnitude = static_cast<std::uint32_t>(wide);
      }
      *value++ = static_cast<std::int32_t>((magnitude ^ flip) - flip);
    }
    found = static_cast<std::size_t>(value - batch.values);
    if (mask != 0 || cut.odd) break;
  }
  found = found < max ? found : max;
  batch.outside = store_offsets(batch.values, found, link, batch.offsets);
  return found;
}

}  // namespace jolly::detail
