// What the block-scan kernels share: their declarations, which the dispatch
// calls, and the form of the masks a block is classed into (the AVX2 and the
// portable kernel; the AVX-512 one keeps its masks in its own registers).
// Only the kernel files include this header; everyone else calls
// scan_numbers (block_scan.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "block_scan.h"
#include "digits.h"
#include "tuning.h"

namespace jolly::detail {

// One bit per byte of a 64-byte block, bit i for byte i.
struct byte_classes {
  std::uint64_t digit;  // '0' to '9'
  // A digit, white space (blank, \t, \n, \v, \f, \r), or a sign ('-' or
  // '+') followed by a digit: the bytes that extraction reads without a
  // decision of its own. The byte after the block (block[64]) may be that
  // digit; it lies in the buffer's padding when the block reaches the end.
  std::uint64_t plain;
};

// plain from the masks of digits, white space and signs.
inline std::uint64_t plain_bytes(const char* block, std::uint64_t digit, std::uint64_t space, std::uint64_t sign) {
  const std::uint64_t digit_next =
      digit >> 1 | (static_cast<unsigned char>(block[64] - '0') < 10 ? std::uint64_t{1} << 63 : 0);
  return digit | space | (sign & digit_next);
}

// The kernels. Each finds exactly what scan_numbers promises; the dispatch
// in block_scan.cpp calls one of them.
std::size_t scan_portable(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                          number_starts& starts);
#if defined(__x86_64__)
std::size_t scan_avx2(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                      number_starts& starts);
std::size_t scan_avx512(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                        number_starts& starts);
// Whether this processor runs scan_avx2, and scan_avx512.
bool cpu_runs_avx2();
bool cpu_runs_avx512();
#endif

}  // namespace jolly::detail
