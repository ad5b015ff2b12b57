// Tuning constants, together so that their trade-offs can be weighed side by side.
#pragma once

#include <cstddef>

namespace jolly::tuning {

// Bytes asked of read(2) at a time. Larger buffers make the system calls vanish
// next to the parse; smaller ones stay in the L2 cache while they are parsed.
inline constexpr std::size_t input_buffer_size = 64 * 1024;

// Differences a set keeps in its inline array before it builds chunks. Short
// cases then never allocate; each slot costs 4 bytes of stack.
inline constexpr std::size_t small_set_capacity = 16;

// Entries a chunk's sorted array holds before it turns into a bitmap. A chunk
// bitmap is 8 KiB, so a larger cut-off saves memory for chunks of middling
// density, while a smaller one bounds the bytes moved by one sorted insertion:
// differences that come in descending order, as in long jolly cases, insert
// each at the front. At 256 a bitmap costs at most 32 bytes per value it holds,
// still below a balanced tree's node, and an insertion moves at most 512 bytes.
inline constexpr std::size_t chunk_array_max = 256;

}  // namespace jolly::tuning
