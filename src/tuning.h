// Tuning constants, together so that their trade-offs can be weighed side by side.
// Beside each stands what the code needs of it: any values the static_asserts
// allow build and pass the tests, which take their sizes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jolly::tuning {

// Bytes asked of read(2) at a time. Larger buffers make the system calls vanish
// next to the parse; smaller ones stay in the L2 cache while they are parsed.
inline constexpr std::size_t input_buffer_size = 64 * 1024;
// The most bytes an input stream buffers: scan_numbers counts a batch's bytes
// in 32 bits. Not a tuning: the stream's capacity, this one or a test's, is
// asserted to lie in 1 to largest_buffer_size.
inline constexpr std::size_t largest_buffer_size = std::size_t{1} << 31;
static_assert(input_buffer_size >= 1 && input_buffer_size <= largest_buffer_size);

// Numbers the input stream finds in one batch, and the first batch of a case.
// A case judges the numbers of a batch together; it doubles its batch from
// first_batch up to batch_max, so that a case failing early has found few
// numbers in vain. Larger batches spread each batch's set-up over more values
// (cases of 10^3 to 10^7 values took 0.93 to 0.97 of the time with 512 as
// with 128, on a Zen 5; 1,024 gained nothing more).
inline constexpr std::size_t batch_max = 512;
inline constexpr std::size_t first_batch = 16;
// A batch's values, their offsets, starts and notes are arrays of batch_max
// on the stack, some tens of bytes per value in the deepest call.
static_assert(batch_max >= 1 && batch_max <= 16384);
static_assert(first_batch >= 1 && first_batch <= batch_max);

// Values a case reads one at a time after its first, before its first
// batch: values_before_batches + 1 with the first. Short cases, and cases
// that fail at once, then never pay for a batch's set-up, which costs about
// as much as reading a few numbers; long cases hardly notice.
inline constexpr std::int64_t values_before_batches = 8;
static_assert(values_before_batches >= 0);

// The fewest values a batch is asked for: a case with fewer left reads them
// one at a time, as a batch of a few costs more than reading them.
inline constexpr std::int64_t smallest_batch = 8;
static_assert(smallest_batch >= 1);

// What a block-scan kernel may touch beyond what it finds (scan_numbers,
// block_scan.h): values it stores past max, a group of numbers converted
// together or a block's worth, never used; and bytes it reads from limit on,
// the rest of the block that limit falls in and of the block after it. Each
// kernel asserts what it needs of them beside the code that needs it: with
// the kernels as they are, the NEON kernel stores furthest (a block's
// numbers, four at a time) and the AVX-512 kernel reads furthest (a block and
// the one after it). More costs each batch's arrays and each stream's buffer
// a few bytes, and each refill a larger memset of the padding; nothing gains.
inline constexpr std::size_t scan_values_past_max = 64;
inline constexpr std::size_t scan_reads_past_limit = 128;

// The fewest digits, leading zeros counted, that make a batch leave a number
// to the byte-wise reader whatever its value. Fewer send the long numbers of
// some inputs (ten digits, or leading zeros) byte by byte; each kernel asserts
// the lengths that its conversion tells apart, and no more is allowed.
inline constexpr unsigned scan_refused_digits = 15;

// Differences 1 to inline_values that a set keeps in bytes of its own, on
// the stack: a case of up to inline_values + 1 values never allocates. Each
// case clears as many of them as its differences can reach.
inline constexpr std::size_t inline_values = 512;
// An array of them in every set, which lives on its case's stack: 64 KiB
// at most.
static_assert(inline_values >= 1 && inline_values <= 1 << 16);

// Slots of the first hash table a set builds for differences above the inline
// bytes, table_slot_bytes each. Smaller tables grow more often in long sparse
// cases; larger ones cost every mid-sized case more to clear.
inline constexpr std::size_t first_table_slots = 128;
inline constexpr std::size_t table_slot_bytes = sizeof(std::uint32_t);
// The hash takes the top log2(slots) bits of 64, by a shift that must stay
// below 64.
static_assert(first_table_slots >= 2 && (first_table_slots & (first_table_slots - 1)) == 0,
              "table sizes are powers of two, from 2 on");
static_assert(table_slot_bytes == sizeof(std::uint32_t), "not a choice: a slot holds one 32-bit value");

// A set trades its hash table for one flat map of all the differences its
// case can have once a bitmap of them would be at most this many times the
// table it would otherwise grow into. The map makes every insertion one test
// at a fixed place; the table keeps a sparse case near 4 to 11 bytes per
// difference. At 8, a case of 10^7 values takes its map (a 1.25 MB bitmap)
// while its table holds 24,576 differences in 128 KiB, and a case of up to
// flat_at_once_top + 1 = 32,769 values takes its map at its first difference
// above the inline bytes: bytes (at most 16 KiB) for up to flat_bytes_top + 1
// values, bits (at most 4 KiB) above. Just after the change a set holds at
// most about 90 bytes per difference it has accepted, and less as its case
// goes on.
inline constexpr std::size_t flat_map_ratio = 8;
// With 0 a long case would keep its table, some 11 bytes per difference, to
// the end; flat_at_once_top below must not overflow.
static_assert(flat_map_ratio >= 1 && flat_map_ratio <= SIZE_MAX / 32 / first_table_slots);

// The largest difference of a case that takes its flat map at once: a bitmap
// of its differences is no larger than flat_map_ratio first tables.
inline constexpr std::size_t flat_at_once_top = flat_map_ratio * first_table_slots * table_slot_bytes * 8;
// Not a tuning of its own: the largest difference whose bitmap, in whole
// 64-bit words, fits in flat_map_ratio first tables, as the set weighs it.
static_assert((flat_at_once_top + 63) / 64 * 8 <= flat_map_ratio * first_table_slots * table_slot_bytes &&
              (flat_at_once_top + 64) / 64 * 8 > flat_map_ratio * first_table_slots * table_slot_bytes);

// A flat map holds a byte per difference for cases of up to flat_bytes_top
// + 1 values, a bit per difference above. Setting a byte is a store that
// waits for nothing; setting a bit is a read, a change and a write of a word.
// Up to here the bytes are faster (cases of 10^4 values in random or zigzag
// order took 0.90 and 0.93 of the time with bits, on a Zen 3); above, a map of
// bytes outgrows half of a 32 KiB first-level cache, which the input shares,
// and the bits are faster (cases of 32,769 values in random order took 0.91
// of the time with bytes).
inline constexpr std::size_t flat_bytes_top = 16384;
// Above the inline bytes, or no flat map would be bytes; below 2^32 - 1, the
// largest difference there is.
static_assert(inline_values < flat_bytes_top && flat_bytes_top < 0xffffffff);

// Bitmaps of at least this many bytes have the words of a batch's scattered
// differences fetched ahead of their turn (__builtin_prefetch). A map that
// the first- or second-level cache holds loses up to a few per cent to the
// prefetches (cases of 10^5 values in random order, a 12.5 KB map, took 1.05
// of the time on a Zen 5); from about half of its 1 MiB second-level cache
// on, which the map shares with the input, they gain (10^7 values, 1.25 MB:
// 0.93). Any size: 0 prefetches in every bitmap, SIZE_MAX in none.
inline constexpr std::size_t prefetched_bits_min = 512 * 1024;
// How many differences ahead of the one being set its word is asked for:
// about as many as the processor keeps misses in flight. Any distance from
// 1 that a batch's index cannot overflow; from batch_max on, none is.
inline constexpr std::size_t prefetch_distance = 16;
static_assert(prefetch_distance >= 1 && prefetch_distance <= SIZE_MAX - batch_max);

// The hash table grows (doubles) when more than max_load_numerator /
// max_load_denominator of its slots are full. Linear probing needs about 8.5
// probes for a new value at 3/4 full against 2.5 at 1/2, but those are
// neighbouring 4-byte slots, mostly in one cache line.
inline constexpr std::size_t max_load_numerator = 3;
inline constexpr std::size_t max_load_denominator = 4;
// Below 1, or linear probing would look for an empty slot in a full table;
// and the first table must take a value within its load, so that each table
// after it, twice as large, has room for the value that made it.
static_assert(max_load_numerator >= 1 && max_load_numerator < max_load_denominator);
static_assert(first_table_slots * max_load_numerator >= max_load_denominator);

// Blocks of this many bytes or more come straight from mmap(2) rather than the
// heap: a growing table then hands its old slots back to the system a piece at
// a time while it moves them, so that a long sparse case does not hold the old
// and the new table at once, and all of a large block goes back to the system
// when its case ends.
inline constexpr std::size_t mapped_block_min = 256 * 1024;

// While a mapped table moves into its successor, its slots are handed back in
// pieces of this many bytes: smaller pieces lower the peak, but each is one
// munmap(2).
inline constexpr std::size_t release_step = 64 * 1024;
// Any number of bytes: the set rounds a piece up to whole pages of the
// system it runs on and ends the last at the table's end, so that
// mapped_block_min may be any size too (0 maps every block).
static_assert(release_step >= 1);

// The case lengths (values in a case) around which the difference set
// changes form, the last of one form and the first of the next: the inline
// bytes to a flat map taken at once; a map of bytes to one of bits; a map
// taken at once to a hash table first. The tests, the fuzz targets'
// generators and the benchmark inputs all run these.
inline constexpr std::int64_t set_edge_lengths[] = {
    inline_values + 1,  inline_values + 2,    flat_bytes_top + 1,
    flat_bytes_top + 2, flat_at_once_top + 1, flat_at_once_top + 2,
};
// Each of them is a case that the tests make and judge, through every kernel
// and against the reference model: of at most 2^20 + 2 values, so that any
// tuning's suite ends in minutes. That bounds flat_bytes_top and
// flat_at_once_top, and so first_table_slots times flat_map_ratio.
static_assert(flat_bytes_top <= std::size_t{1} << 20 && flat_at_once_top <= std::size_t{1} << 20,
              "the tests run a case of every set_edge_lengths length: at most 2^20 + 2 values");

}  // namespace jolly::tuning
