// The NEON intrinsics that the arm64 kernel is written in. Natively these are
// the compiler's own (<arm_neon.h>; NEON is part of every arm64 processor). A
// test build with JOLLY_EMULATE_KERNELS takes them from SIMDe instead,
// portable code that runs the same operations on any processor, so that the
// kernel's own code runs unchanged on x86-64 too. The shipped program is
// never built that way.
#pragma once

#include <cstdint>

#if defined(JOLLY_EMULATE_KERNELS)
#include "simde_neon_extras.h"
#else
#include <arm_acle.h>
#include <arm_neon.h>
#endif

namespace jolly::detail {

// The bits of m in reverse order, bit i to bit 63 - i: arm64's rbit
// (__rbitll), or in the emulated build the same by swaps of ever smaller
// halves.
inline std::uint64_t reversed_bits(std::uint64_t m) {
#if defined(JOLLY_EMULATE_KERNELS)
  m = m >> 32 | m << 32;
  m = (m >> 16 & 0x0000ffff0000ffff) | (m & 0x0000ffff0000ffff) << 16;
  m = (m >> 8 & 0x00ff00ff00ff00ff) | (m & 0x00ff00ff00ff00ff) << 8;
  m = (m >> 4 & 0x0f0f0f0f0f0f0f0f) | (m & 0x0f0f0f0f0f0f0f0f) << 4;
  m = (m >> 2 & 0x3333333333333333) | (m & 0x3333333333333333) << 2;
  return (m >> 1 & 0x5555555555555555) | (m & 0x5555555555555555) << 1;
#else
  return __rbitll(m);
#endif
}

}  // namespace jolly::detail
