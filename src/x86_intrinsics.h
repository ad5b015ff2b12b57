// The x86 intrinsics that the vector kernels are written in, and the
// attribute that lets a function use an instruction set beyond the build's
// baseline. Natively these are the compiler's own. A test build with
// JOLLY_EMULATE_KERNELS takes them from SIMDe instead, portable code that runs
// the same operations on any processor, without target attributes, so that
// the kernels' own code runs unchanged where the processor lacks their
// instructions. The shipped program is never built that way.
#pragma once

#if defined(JOLLY_EMULATE_KERNELS)
#include "simde_extras.h"
#define JOLLY_TARGET(features)
#else
#include <cpuid.h>
#include <immintrin.h>

#include <cstdint>

#include "x86_features.h"
#define JOLLY_TARGET(features) [[gnu::target(features)]]

namespace jolly::detail {

// The register bits that x86_features_of names are those of the compiler's
// cpuid.h.
static_assert(x86_bits::popcnt == bit_POPCNT && x86_bits::osxsave == bit_OSXSAVE && x86_bits::avx == bit_AVX);
static_assert(x86_bits::bmi == bit_BMI && x86_bits::avx2 == bit_AVX2 && x86_bits::bmi2 == bit_BMI2 &&
              x86_bits::avx512f == bit_AVX512F && x86_bits::avx512bw == bit_AVX512BW &&
              x86_bits::avx512vl == static_cast<std::uint32_t>(bit_AVX512VL));
static_assert(x86_bits::avx512vbmi == bit_AVX512VBMI && x86_bits::avx512vbmi2 == bit_AVX512VBMI2);

// The features of x86_feature that this processor has and, for the vector
// ones, whose registers the system saves: three cpuid leaves and XCR0 read
// afresh at each call, decided by x86_features_of. Only a kernel's support
// function calls it, when the first batch is scanned, rather than the
// compiler's own processor model, whose constructor reads every leaf at
// start-up whether anything is scanned or not: under a hypervisor, which
// traps every cpuid, that was most of what an empty run spent beyond a C
// program's start-up.
inline std::uint32_t x86_features() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  x86_registers r{static_cast<unsigned>(__get_cpuid_max(0, nullptr)), 0, 0, 0, 0};
  if (r.top_leaf < 1) return 0;
  __cpuid(1, eax, ebx, ecx, edx);
  r.leaf1_ecx = ecx;
  // Leaf 7, where it exists (some processors with POPCNT stop at leaf 5 or
  // 6).
  if (r.top_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    r.leaf7_ebx = ebx;
    r.leaf7_ecx = ecx;
  }
  if ((r.leaf1_ecx & x86_bits::osxsave) != 0) {
    unsigned low = 0, high = 0;
    // volatile: xgetbv faults where the system has not enabled it, so it must
    // never be moved ahead of the test above.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    r.xcr0 = std::uint64_t{high} << 32 | low;
  }
  return x86_features_of(r);
}

}  // namespace jolly::detail
#endif
