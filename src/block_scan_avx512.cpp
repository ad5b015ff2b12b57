// The AVX-512 block-scan kernel, x86-64 only, for processors with the byte
// instructions (BW, VBMI, VBMI2): a block's bytes classed in one register,
// the starts and ends of its numbers compressed into byte positions at once,
// and their digits gathered from the block and the one after it,
// right-aligned in eight-byte slots, into a queue that the batch's blocks
// fill in turn; the queue is converted after the last block, in full groups
// of sixteen numbers (eight for a batch with a number of more than eight
// digits), so that no instruction runs per number and no group is cut
// short by the end of its block. The build compiles this file only where the
// x86 kernels exist (JOLLY_X86_KERNELS); the dispatch (block_scan.cpp) calls
// it only where the processor has what it needs.
#include "block_scan_kernel.h"

#if JOLLY_X86_KERNELS

// GCC 12's AVX-512 intrinsics start their results from an undefined
// register, which its own uninitialised-use warning then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "x86_intrinsics.h"

namespace jolly::detail {
namespace {

#define JOLLY_AVX512 JOLLY_TARGET("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")

// Byte i of each eight-byte slot holds i.
JOLLY_AVX512 inline __m512i slot_bytes() { return _mm512_set1_epi64(0x0706050403020100); }

// Byte 8j + i holds first + j: a slot per number, for numbers first on.
JOLLY_AVX512 inline __m512i slot_numbers(unsigned first) {
  return _mm512_add_epi8(_mm512_set_epi64(0x0707070707070707, 0x0606060606060606, 0x0505050505050505,
                                          0x0404040404040404, 0x0303030303030303, 0x0202020202020202,
                                          0x0101010101010101, 0),
                         _mm512_set1_epi8(static_cast<char>(first)));
}

// The value of the digits' values right-aligned in each eight-byte slot.
JOLLY_AVX512 inline __m512i slot_values(__m512i digits) {
  const __m512i pairs = _mm512_maddubs_epi16(digits, _mm512_set1_epi16(0x010a));       // bytes 10, 1
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));       // 16-bit 100, 1
  return _mm512_add_epi64(_mm512_mul_epu32(quads, _mm512_set1_epi64(10000)), _mm512_srli_epi64(quads, 32));
}

// The digits of eight numbers, each slot the eight bytes of the 128 at block
// that end at the slot's last digit (at) and that lie within its length,
// as digits' values; the other bytes 0.
JOLLY_AVX512 inline __m512i slot_digits(__m512i bytes, __m512i next, __m512i at, __m512i lengths, unsigned back) {
  // Byte i of a slot is the number's byte at - 7 - back + i, if its digit
  // lies within the length: 8 + back - i <= length.
  const __m512i index = _mm512_sub_epi8(_mm512_add_epi8(at, slot_bytes()), _mm512_set1_epi8(static_cast<char>(7 + back)));
  const __mmask64 within = _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_set1_epi8(static_cast<char>(8 + back)), slot_bytes()), lengths);
  return _mm512_maskz_sub_epi8(within, _mm512_permutex2var_epi8(bytes, index, next), _mm512_set1_epi8('0'));
}

// The digits of a batch's numbers, queued a block at a time and converted
// in groups of eight after the last block: the last eight digits of number i
// in low[i], the six before them in high[i] (all nines for a number of 15
// digits or more, which no 32-bit value holds), and all ones in minus[i] for
// a negative number. Room for two groups past the batch's last number.
struct digit_queue {
  alignas(64) std::uint64_t low[tuning::batch_max + 64 + 16];
  alignas(64) std::uint64_t high[tuning::batch_max + 64 + 16];
  alignas(64) std::int8_t minus[tuning::batch_max + 64 + 16];
};

// The values of the first count numbers of the queue, none of more than
// eight digits, sixteen at a time: each slot's two halves of four digits
// (values below 10^4) packed into 16 bits, then combined. No value of eight
// digits leaves 32 bits, so that all count are converted; returns count.
// Writes up to 15 values past them, never used.
JOLLY_AVX512 inline std::size_t narrow_values(const digit_queue& queue, std::size_t count, std::int32_t* values) {
  // packus takes four 32-bit lanes from each operand in turn, 128 bits at
  // a time: the numbers 0, 1, 8, 9, 2, 3, 10, 11, ... back in order.
  const __m512i order = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const __m512i pairs = _mm512_set1_epi16(0x010a);      // bytes 10, 1
  const __m512i quads = _mm512_set1_epi32(0x00010064);  // 16-bit 100, 1
  const __m512i halves = _mm512_set1_epi32(0x00012710); // 16-bit 10^4, 1
  for (std::size_t group = 0; group < count; group += 16) {
    const __m512i first8 = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_load_si512(queue.low + group), pairs), quads);
    const __m512i next8 = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_load_si512(queue.low + group + 8), pairs), quads);
    const __m512i magnitude =
        _mm512_permutexvar_epi32(order, _mm512_madd_epi16(_mm512_packus_epi32(first8, next8), halves));
    const __mmask16 negative = _mm_movepi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(queue.minus + group)));
    _mm512_storeu_si512(values + group, _mm512_mask_sub_epi32(magnitude, negative, _mm512_setzero_si512(), magnitude));
  }
  return count;
}

}  // namespace

// Every block's numbers go into the queue, sixteen slots whatever the block
// holds (more only for a block of short numbers, the rare blocks of over
// sixteen), so that how many a block holds decides no branch; the groups
// are converted full, eight numbers each, after the last block.
JOLLY_AVX512 std::size_t scan_avx512(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                                     number_starts& starts) {
  const __m512i zero = _mm512_set1_epi8('0');
  const __m512i positions = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                            45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                            27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                            9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  digit_queue queue;
  std::size_t found = 0;
  starts.blocks = 0;
  // Whether the byte before the block is a digit (cut_block), and whether it
  // is '-'. The byte before first is neither: every read consumes all of its
  // number.
  std::uint64_t digit_before = 0;
  std::uint64_t minus_before = 0;
  // Whether a number of more than eight digits came up.
  bool wide = false;
  // The digits of the block, found with the block before it.
  std::uint64_t digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(first), zero), _mm512_set1_epi8(10));
  for (const char* block = first; block < limit && found < max; block += 64) {
    const __m512i bytes = _mm512_loadu_si512(block);
    const __m512i next = _mm512_loadu_si512(block + 64);
    const std::uint64_t next_digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(next, zero), _mm512_set1_epi8(10));
    const std::uint64_t space = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' ')) |
                                _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8(5));
    const std::uint64_t minus = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('-'));
    const std::uint64_t sign = minus | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('+'));
    const std::uint64_t digit_next = digit >> 1 | next_digit << 63;
    // Whether the block's first digit continues the number before it.
    const std::uint64_t continued = digit_before & digit & 1;
    const block_cut cut = cut_block({digit, digit | space | (sign & digit_next)}, block, limit, digit_before);
    const std::uint64_t begins = cut.begins;
    // The last digits of the numbers that begin in the block: those in it
    // before the odd byte, without the one of a number begun before it...
    std::uint64_t lasts = digit & ~digit_next & cut.before_odd;
    lasts &= lasts - continued;
    const std::uint64_t signs = _pext_u64(minus << 1 | minus_before, begins);
    minus_before = minus >> 63;
    starts.add_block(static_cast<std::uint32_t>(block - first), begins, found);
    const auto count = static_cast<unsigned>(std::popcount(begins));
    const __m512i begin_at = _mm512_maskz_compress_epi8(begins, positions);
    // ...and for the last number, when it runs into the next block, its last
    // digit there: after as many digits as begin that block.
    const std::uint64_t crossing = std::uint64_t{count > static_cast<unsigned>(std::popcount(lasts))}
                                   << ((count - 1) & 63);
    const __m512i end_at = _mm512_mask_set1_epi8(_mm512_maskz_compress_epi8(lasts, positions), crossing,
                                                 static_cast<char>(63 + std::countr_one(next_digit)));
    // Past the block's numbers both are 0 and the length 1.
    const __m512i lengths = _mm512_add_epi8(_mm512_sub_epi8(end_at, begin_at), _mm512_set1_epi8(1));
    _mm512_storeu_si512(queue.minus + found, _mm512_movm_epi8(signs));
    // Numbers of more than eight digits are the rule in few inputs: blocks
    // that hold one are a branch a processor predicts.
    const bool any_high = _mm512_cmpgt_epu8_mask(lengths, _mm512_set1_epi8(8)) != 0;
    wide |= any_high;
    for (unsigned group = 0; group < 16 || group < count; group += 8) {
      const __m512i slots = slot_numbers(group);
      const __m512i at = _mm512_permutexvar_epi8(slots, end_at);
      const __m512i slot_lengths = _mm512_permutexvar_epi8(slots, lengths);
      _mm512_storeu_si512(queue.low + found + group, slot_digits(bytes, next, at, slot_lengths, 0));
      __m512i high = _mm512_setzero_si512();
      if (any_high) {
        // 15 digits or more: nines, a magnitude above any limit.
        high = _mm512_mask_set1_epi8(slot_digits(bytes, next, at, slot_lengths, 8),
                                     _mm512_cmpge_epu8_mask(slot_lengths, _mm512_set1_epi8(15)), 9);
      }
      _mm512_storeu_si512(queue.high + found + group, high);
    }
    found += count;
    digit = next_digit;
    if (cut.odd) break;
  }
  // A group of eight may reach past the last block's slots, and whether its
  // numbers are refused decides a branch: the slots there are defined, their
  // values never used. Past the first eight, a group of sixteen only stores
  // values that are never used.
  _mm512_storeu_si512(queue.low + found, _mm512_setzero_si512());
  _mm512_storeu_si512(queue.high + found, _mm512_setzero_si512());
  const std::size_t count = found < max ? found : max;
  if (!wide) return narrow_values(queue, count, values);
  // 2^31 - 1, or 2^31 for a negative number.
  const __m512i positive_limit = _mm512_set1_epi64(0x7fffffff);
  for (std::size_t group = 0; group < count; group += 8) {
    const __m512i low = slot_values(_mm512_load_si512(queue.low + group));
    const __m512i high = slot_values(_mm512_load_si512(queue.high + group));
    const __m512i magnitude = _mm512_add_epi64(_mm512_mul_epu32(high, _mm512_set1_epi64(100000000)), low);
    const __m512i negative =
        _mm512_cvtepi8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(queue.minus + group)));
    const auto refused =
        static_cast<unsigned>(_mm512_cmpgt_epu64_mask(magnitude, _mm512_sub_epi64(positive_limit, negative)));
    const __m512i value = _mm512_sub_epi64(_mm512_xor_si512(magnitude, negative), negative);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + group), _mm512_cvtepi64_epi32(value));
    if (refused != 0) [[unlikely]] {
      const std::size_t at_refused = group + static_cast<unsigned>(std::countr_zero(refused));
      if (at_refused < count) return at_refused;
    }
  }
  return count;
}

}  // namespace jolly::detail

#endif  // JOLLY_X86_KERNELS
