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

bool any_of(bytes16 lanes) {
  const auto halves = reinterpret_cast<words2>(lanes);
  return (halves[0] | halves[1]) != 0;
}

// The lanes whose byte lies in lo to lo + count - 1. Moved by 0x80 - lo, those
// bytes are the count smallest signed ones: one addition and one signed
// comparison, which SSE2 has (it has no unsigned one).
bytes16 in_range(bytes16 v, std::uint8_t lo, std::uint8_t count) {
  const auto moved = reinterpret_cast<signed16>(v + splat(static_cast<std::uint8_t>(0x80 - lo)));
  return reinterpret_cast<bytes16>(moved < reinterpret_cast<signed16>(splat(static_cast<std::uint8_t>(0x80 + count))));
}

bytes16 digits_of(bytes16 v) { return in_range(v, '0', 10); }

// Digits, white space, and signs followed by a digit: plain_from, lane by
// lane.
bytes16 plain_of(bytes16 v, bytes16 next) {
  const auto space = reinterpret_cast<bytes16>(v == splat(' ')) | in_range(v, '\t', 5);
  const auto sign = reinterpret_cast<bytes16>((v == splat('-')) | (v == splat('+')));
  return plain_from(digits_of(v) | space, sign, digits_of(next));
}

// A block from any byte before limit, and the byte after it (the last
// lanes' next): block_bytes bytes from limit on. A number's words (load_word,
// short_digits) start before limit and end within them.
static_assert(scan_reads_past_limit >= block_bytes, "the portable kernel classes a block from any byte before limit");

byte_classes classify_portable(const char* block) {
  bytes16 plain[4], odd = {};
  std::uint64_t digit = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const bytes16 v = load16(block + 16 * i);
    digit |= bits_of(digits_of(v)) << 16 * i;
    // The byte after each, for a sign that must be followed by a digit.
    plain[i] = plain_of(v, load16(block + 16 * i + 1));
    odd |= ~plain[i];
  }
  // Most blocks hold nothing but plain bytes; only the others, and those
  // that reach past the numbers' end, need the plain mask itself.
  if (!any_of(odd)) return {digit, ~std::uint64_t{0}};
  std::uint64_t plain_mask = 0;
  for (unsigned i = 0; i < 4; ++i) plain_mask |= bits_of(plain[i]) << 16 * i;
  return {digit, plain_mask};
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
// 15 digits apart and gives 0 for longer ones. Values and offsets are stored
// for the numbers found alone: nothing past max.
static_assert(scan_refused_digits > 7 && scan_refused_digits <= 16,
              "scan_refused_digits must lie in 8 to 16 for the portable kernel");

// Without vector conversion, a number is cheapest converted where its start
// is found, while its word is at hand; the offsets follow in a pass of their
// own, which the compiler makes vector code (taken one at a time in the loop
// below, they cost 1.15 of 1.4.0's time on most shapes).
std::size_t scan_portable(const char* first, const char* limit, std::size_t max, batch_link link,
                          scanned_batch& batch) {
  number_starts& starts = batch.starts;
  std::size_t found = 0;
  starts.blocks = 0;
  std::uint64_t digit_before = 0;
  for (const char* block = first; block < limit && found < max; block += block_bytes) {
    const block_cut cut = cut_block(classify_portable(block), block, limit, digit_before);
    starts.add_block(static_cast<std::uint32_t>(block - first), cut.begins, found);
    std::uint64_t mask = cut.begins;
    for (; mask != 0; mask &= mask - 1) {
      // Each number from its own start: nothing here waits for the number
      // before it.
      const char* const digits = block + std::countr_zero(mask);
      const bool minus = digits[-1] == '-';
      const std::uint64_t x = load_word(digits) ^ repeated('0');
      const std::uint64_t marks = non_digit_marks(x);
      std::uint32_t magnitude;
      if (marks != 0) [[likely]] {
        // The first mark is bit 8 * length + 7: shifted by 64 - 8 * length,
        // the digits reach the top.
        magnitude = top_digits_value(x << (71 - std::countr_zero(marks)));
      } else {
        // Set by short_digits only for a run of digits, which is all that is
        // read of it; zeroed anyway, since g++ cannot always tell (riscv64).
        std::uint64_t wide = 0;
        const unsigned length = short_digits(digits, wide);
        if (length == 0 || length >= scan_refused_digits || wide > magnitude_limit(minus)) break;
        magnitude = static_cast<std::uint32_t>(wide);
      }
      // The sign without a branch: signs come in no order a processor could
      // predict. Negating in 32 unsigned bits takes 2^31 to the most
      // negative value.
      const std::uint32_t flip = 0u - static_cast<std::uint32_t>(minus);
      batch.values[found] = static_cast<std::int32_t>((magnitude ^ flip) - flip);
      if (++found == max) break;
    }
    if (cut.odd || mask != 0) break;
  }
  batch.outside = store_offsets(batch.values, found, link, batch.offsets);
  return found;
}

}  // namespace jolly::detail
