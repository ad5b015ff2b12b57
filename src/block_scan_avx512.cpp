// The AVX-512 block-scan kernel, x86-64 only, for processors with the byte
// instructions (BW, VBMI, VBMI2): a block's bytes classed in one register,
// the starts and ends of its numbers compressed into byte positions at once,
// and their digits gathered from the block and the one after it,
// right-aligned in slots of four bytes (while the batch's numbers have at
// most four digits) or eight, into a queue that the batch's blocks fill in
// turn. The queue is converted after the last block, in full groups of
// sixteen numbers (eight for a batch with a number of more than eight
// digits), so that no instruction runs per number and no group is cut short
// by the end of its block. The build compiles this file only for x86-64, and
// for the tests' emulated kernels on any processor; the dispatch
// (block_scan.cpp) calls it only where the processor has what it needs.
#include "block_scan_kernel.h"

// GCC 12's AVX-512 intrinsics start their results from an undefined
// register, which its own uninitialised-use warning then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "x86_intrinsics.h"

namespace jolly::detail {
namespace {

// What the kernel needs of the processor: its target attribute, and
// support_avx512's test.
#define JOLLY_AVX512_FEATURES(first, then) \
  first(avx512f) then(avx512bw) then(avx512vl) then(avx512vbmi) then(avx512vbmi2) then(bmi) then(bmi2) then(popcnt)
#define JOLLY_AVX512 JOLLY_TARGET(JOLLY_FEATURE_STRING(JOLLY_AVX512_FEATURES))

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
// after the last block: the last eight digits of number i in low[i], the
// digits before them in high[i] (all nines for a number of
// scan_refused_digits digits or more, whatever its value), and all ones in
// minus[i] for a negative number. Room for two groups past the batch's last
// number.
struct digit_queue {
  alignas(64) std::uint64_t low[tuning::batch_max + block_bytes + 16];
  alignas(64) std::uint64_t high[tuning::batch_max + block_bytes + 16];
  alignas(64) std::int8_t minus[tuning::batch_max + block_bytes + 16];
  // Until the batch's first number of more than four digits, the last
  // four digits of number i in quads[i] instead of low and high.
  alignas(64) std::uint32_t quads[tuning::batch_max + block_bytes + 32];
};

// Values and offsets are stored sixteen at a time: up to 15 past max.
static_assert(scan_values_past_max >= 15, "the AVX-512 kernel stores values sixteen at a time");
// Numbers of up to eight digits are converted without a test of their
// length, and a number's high slot holds the eight digits before its last
// eight, so that its length tells apart numbers of up to 16 digits.
static_assert(scan_refused_digits > 8 && scan_refused_digits <= 16,
              "scan_refused_digits must lie in 9 to 16 for the AVX-512 kernel");

// The offsets of a batch's values, taken from each group of them while its
// register is at hand: each lane's value against the lane before it, the
// first against the last of the group before (at first, the link's
// previous), and one test of the top for the numbers found.
struct offset_taker {
  __m512i before;  // the group before: its last lane
  __m512i top;
  unsigned outside = 0;

  JOLLY_AVX512 explicit offset_taker(batch_link link)
      : before(_mm512_set1_epi32(link.previous)), top(_mm512_set1_epi32(static_cast<int>(link.top))) {}

  // Sixteen values, of which left are numbers found.
  JOLLY_AVX512 void take(__m512i value, std::size_t left, std::uint32_t* offsets) {
    // Lane 15 of the group before, then lanes 0 to 14 of this one.
    const __m512i after = _mm512_permutex2var_epi32(
        before, _mm512_setr_epi32(15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30), value);
    before = value;
    const __m512i offset = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_max_epi32(value, after), _mm512_min_epi32(value, after)),
                                            _mm512_set1_epi32(1));
    _mm512_storeu_si512(offsets, offset);
    outside |= _mm512_cmpge_epu32_mask(offset, top) & lanes_within(left, 16);
  }

  // Eight values, as sixteen whose last eight lie past the numbers found
  // (their offsets are stored too, and never used).
  JOLLY_AVX512 void take8(__m256i value, std::size_t left, std::uint32_t* offsets) {
    const __m512i wide = _mm512_inserti64x4(_mm512_setzero_si512(), value, 0);
    take(wide, left < 8 ? left : 8, offsets);
    // Lane 7 is the last of these.
    before = _mm512_permutexvar_epi32(_mm512_set1_epi32(7), wide);
  }
};

// Byte 4j + i holds first + j: a four-byte slot per number, for numbers
// first on.
JOLLY_AVX512 inline __m512i quad_numbers(unsigned first) {
  return _mm512_add_epi8(_mm512_setr_epi32(0, 0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x05050505,
                                           0x06060606, 0x07070707, 0x08080808, 0x09090909, 0x0a0a0a0a, 0x0b0b0b0b,
                                           0x0c0c0c0c, 0x0d0d0d0d, 0x0e0e0e0e, 0x0f0f0f0f),
                         _mm512_set1_epi8(static_cast<char>(first)));
}

// slot_digits for sixteen numbers of up to four digits, in four-byte slots.
JOLLY_AVX512 inline __m512i quad_digits(__m512i bytes, __m512i next, __m512i at, __m512i lengths) {
  const __m512i quad_bytes = _mm512_set1_epi32(0x03020100);
  const __m512i index = _mm512_sub_epi8(_mm512_add_epi8(at, quad_bytes), _mm512_set1_epi8(3));
  const __mmask64 within = _mm512_cmple_epu8_mask(_mm512_sub_epi8(_mm512_set1_epi8(4), quad_bytes), lengths);
  return _mm512_maskz_sub_epi8(within, _mm512_permutex2var_epi8(bytes, index, next), _mm512_set1_epi8('0'));
}

// The first found numbers' four-byte slots moved to the top of their
// eight-byte ones, for a batch that goes on with longer numbers.
JOLLY_AVX512 inline void widen_quads(digit_queue& queue, std::size_t found) {
  for (std::size_t i = 0; i < found; i += 8) {
    const __m512i slots = _mm512_cvtepu32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(queue.quads + i)));
    _mm512_store_si512(queue.low + i, _mm512_slli_epi64(slots, 32));
    _mm512_store_si512(queue.high + i, _mm512_setzero_si512());
  }
}

// The values of the first found numbers of the queue's four-byte slots, at
// most max of them, and their offsets, sixteen at a time; returns how many.
// Writes up to 15 values and offsets past them, never used.
JOLLY_AVX512 inline std::size_t quad_values(digit_queue& queue, std::size_t found, std::size_t max, batch_link link,
                                            scanned_batch& batch) {
  offset_taker offsets(link);
  // The slots past the last number are defined, as for the eight-byte ones.
  _mm512_storeu_si512(queue.quads + found, _mm512_setzero_si512());
  const std::size_t count = found < max ? found : max;
  const __m512i pairs = _mm512_set1_epi16(0x010a);      // bytes 10, 1
  const __m512i quads = _mm512_set1_epi32(0x00010064);  // 16-bit 100, 1
  for (std::size_t group = 0; group < count; group += 16) {
    const __m512i magnitude = _mm512_madd_epi16(_mm512_maddubs_epi16(_mm512_load_si512(queue.quads + group), pairs), quads);
    const __mmask16 negative = _mm_movepi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(queue.minus + group)));
    const __m512i value = _mm512_mask_sub_epi32(magnitude, negative, _mm512_setzero_si512(), magnitude);
    _mm512_storeu_si512(batch.values + group, value);
    offsets.take(value, count - group, batch.offsets + group);
  }
  batch.outside = offsets.outside != 0;
  return count;
}

// The values of the first count numbers of the queue, none of more than
// eight digits, sixteen at a time: each slot's two halves of four digits
// (values below 10^4) packed into 16 bits, then combined. No value of eight
// digits leaves 32 bits, so that all count are converted; returns count.
// Their offsets with them; up to 15 values and offsets past them, never
// used.
JOLLY_AVX512 inline std::size_t narrow_values(const digit_queue& queue, std::size_t count, batch_link link,
                                              scanned_batch& batch) {
  offset_taker offsets(link);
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
    const __m512i value = _mm512_mask_sub_epi32(magnitude, negative, _mm512_setzero_si512(), magnitude);
    _mm512_storeu_si512(batch.values + group, value);
    offsets.take(value, count - group, batch.offsets + group);
  }
  batch.outside = offsets.outside != 0;
  return count;
}


// What a block holds, and what the block after it needs to know of it: the
// byte before it a digit, or '-', and the digits of the block itself, found
// with the block before it.
struct scan_state {
  std::uint64_t digit_before, minus_before, digit;
};

struct block_numbers {
  __m512i bytes, next;  // the block and the one after it
  // The positions of the numbers' last digits and their lengths, number i
  // in byte i; past the block's numbers 0 and 1.
  __m512i end_at, lengths;
  std::uint64_t begins, signs;  // the numbers' first digits; bit i for '-' before number i
  unsigned count;
  bool odd;  // as in block_cut
};

// A block from any byte before limit and the block after it: two blocks
// less a byte from limit on.
static_assert(scan_reads_past_limit >= 2 * block_bytes - 1,
              "the AVX-512 kernel loads a block and the one after it from any byte before limit");

JOLLY_AVX512 inline block_numbers numbers_of(const char* block, const char* limit, scan_state& state) {
  const __m512i zero = _mm512_set1_epi8('0');
  const __m512i positions = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                            45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                                            27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                            9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  block_numbers n;
  n.bytes = _mm512_loadu_si512(block);
  n.next = _mm512_loadu_si512(block + block_bytes);
  const std::uint64_t digit = state.digit;
  const std::uint64_t next_digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(n.next, zero), _mm512_set1_epi8(10));
  const std::uint64_t space = _mm512_cmpeq_epi8_mask(n.bytes, _mm512_set1_epi8(' ')) |
                              _mm512_cmplt_epu8_mask(_mm512_sub_epi8(n.bytes, _mm512_set1_epi8('\t')), _mm512_set1_epi8(5));
  const std::uint64_t minus = _mm512_cmpeq_epi8_mask(n.bytes, _mm512_set1_epi8('-'));
  const std::uint64_t sign = minus | _mm512_cmpeq_epi8_mask(n.bytes, _mm512_set1_epi8('+'));
  const std::uint64_t digit_next = digit >> 1 | next_digit << 63;
  // Whether the block's first digit continues the number before it.
  const std::uint64_t continued = state.digit_before & digit & 1;
  const block_cut cut = cut_block({digit, plain_from(digit | space, sign, digit_next)}, block, limit, state.digit_before);
  n.begins = cut.begins;
  n.odd = cut.odd;
  // The last digits of the numbers that begin in the block: those in it
  // before the odd byte, without the one of a number begun before it...
  std::uint64_t lasts = digit & ~digit_next & cut.before_odd;
  lasts &= lasts - continued;
  n.signs = _pext_u64(minus << 1 | state.minus_before, n.begins);
  state.minus_before = minus >> 63;
  state.digit = next_digit;
  n.count = static_cast<unsigned>(std::popcount(n.begins));
  const __m512i begin_at = _mm512_maskz_compress_epi8(n.begins, positions);
  // ...and for the last number, when it runs into the next block, its last
  // digit there: after as many digits as begin that block.
  const std::uint64_t crossing = std::uint64_t{n.count > static_cast<unsigned>(std::popcount(lasts))}
                                 << ((n.count - 1) & 63);
  n.end_at = _mm512_mask_set1_epi8(_mm512_maskz_compress_epi8(lasts, positions), crossing,
                                   static_cast<char>(63 + std::countr_one(next_digit)));
  n.lengths = _mm512_add_epi8(_mm512_sub_epi8(n.end_at, begin_at), _mm512_set1_epi8(1));
  return n;
}

// Queues the numbers of a block that holds n, after found others, in
// eight-byte slots: sixteen whatever it holds, and all of them in the rare
// block of more; wide set for a number of more than eight digits.
JOLLY_AVX512 inline void queue_block(digit_queue& queue, const block_numbers& n, std::size_t found, bool& wide) {
  _mm512_storeu_si512(queue.minus + found, _mm512_movm_epi8(n.signs));
  // Numbers of more than eight digits are the rule in few inputs: blocks
  // that hold one are a branch a processor predicts.
  const bool any_high = _mm512_cmpgt_epu8_mask(n.lengths, _mm512_set1_epi8(8)) != 0;
  wide |= any_high;
  for (unsigned group = 0; group < 16 || group < n.count; group += 8) {
    const __m512i slots = slot_numbers(group);
    const __m512i at = _mm512_permutexvar_epi8(slots, n.end_at);
    const __m512i slot_lengths = _mm512_permutexvar_epi8(slots, n.lengths);
    _mm512_storeu_si512(queue.low + found + group, slot_digits(n.bytes, n.next, at, slot_lengths, 0));
    __m512i high = _mm512_setzero_si512();
    if (any_high) {
      // scan_refused_digits or more: nines, a magnitude above any limit.
      high = _mm512_mask_set1_epi8(
          slot_digits(n.bytes, n.next, at, slot_lengths, 8),
          _mm512_cmpge_epu8_mask(slot_lengths, _mm512_set1_epi8(static_cast<char>(scan_refused_digits))), 9);
    }
    _mm512_storeu_si512(queue.high + found + group, high);
  }
}

}  // namespace

// Every block's numbers go into the queue, a fixed number of slots whatever
// the block holds (more only for the rare blocks of many short numbers), so
// that how many a block holds decides no branch; the queue is converted
// after the last block. While a batch has no number of more than four
// digits, which is the rule in some inputs and never in others, its blocks
// go to the first loop, sixteen numbers a slot of four bytes; from its first
// longer number on, to the second, sixteen a block in eight-byte slots.
JOLLY_AVX512 std::size_t scan_avx512(const char* first, const char* limit, std::size_t max, batch_link link,
                                     scanned_batch& batch) {
  number_starts& starts = batch.starts;
  digit_queue queue;
  std::size_t found = 0;
  starts.blocks = 0;
  // A digit at first begins a number, without a sign: every read consumes
  // all of its number (the byte before first may be a digit, but then first
  // is not).
  scan_state state{0, 0, _mm512_cmplt_epu8_mask(_mm512_sub_epi8(_mm512_loadu_si512(first), _mm512_set1_epi8('0')),
                                                _mm512_set1_epi8(10))};
  const char* block = first;
  for (; block < limit && found < max; block += block_bytes) {
    scan_state after = state;
    const block_numbers n = numbers_of(block, limit, after);
    // Left to the second loop, as it stands before the block: the block is
    // found anew there, which costs less than taking its findings along.
    if (_mm512_cmpgt_epu8_mask(n.lengths, _mm512_set1_epi8(4)) != 0) break;
    state = after;
    starts.add_block(static_cast<std::uint32_t>(block - first), n.begins, found);
    _mm512_storeu_si512(queue.minus + found, _mm512_movm_epi8(n.signs));
    for (unsigned group = 0; group < 16 || group < n.count; group += 16) {
      const __m512i slots = quad_numbers(group);
      _mm512_storeu_si512(queue.quads + found + group,
                          quad_digits(n.bytes, n.next, _mm512_permutexvar_epi8(slots, n.end_at),
                                      _mm512_permutexvar_epi8(slots, n.lengths)));
    }
    found += n.count;
    if (n.odd) return quad_values(queue, found, max, link, batch);
  }
  if (block >= limit || found >= max) return quad_values(queue, found, max, link, batch);
  widen_quads(queue, found);
  // Whether a number of more than eight digits came up.
  bool wide = false;
  for (; block < limit && found < max; block += block_bytes) {
    const block_numbers n = numbers_of(block, limit, state);
    queue_block(queue, n, found, wide);
    starts.add_block(static_cast<std::uint32_t>(block - first), n.begins, found);
    found += n.count;
    if (n.odd) break;
  }
  // The last group may reach past the last block's slots: the slots there
  // are defined, their values never used. (Whether a group's numbers are
  // refused decides a branch, and so does each lane's saturation in the
  // emulated intrinsics.)
  _mm512_storeu_si512(queue.low + found, _mm512_setzero_si512());
  _mm512_storeu_si512(queue.low + found + 8, _mm512_setzero_si512());
  _mm512_storeu_si512(queue.high + found, _mm512_setzero_si512());
  const std::size_t count = found < max ? found : max;
  if (!wide) return narrow_values(queue, count, link, batch);
  offset_taker offsets(link);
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
    const __m256i narrow = _mm512_cvtepi64_epi32(value);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(batch.values + group), narrow);
    offsets.take8(narrow, count - group, batch.offsets + group);
    if (refused != 0) [[unlikely]] {
      const std::size_t at_refused = group + static_cast<unsigned>(std::countr_zero(refused));
      if (at_refused < count) {
        batch.outside = any_outside(batch.offsets, at_refused, link.top);
        return at_refused;
      }
    }
  }
  batch.outside = offsets.outside != 0;
  return count;
}

kernel_support support_avx512() {
#if defined(JOLLY_EMULATE_KERNELS)
  return kernel_support::emulated;
#else
  return JOLLY_CPU_SUPPORTS(JOLLY_AVX512_FEATURES) ? kernel_support::native : kernel_support::absent;
#endif
}

}  // namespace jolly::detail
