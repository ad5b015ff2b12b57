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
#define JOLLY_TARGET(features) [[gnu::target(features)]]

namespace jolly::detail {

// The processor features that the kernels' support functions test, by
// GCC's names, each a bit of what x86_features returns.
enum class x86_feature : unsigned { popcnt, bmi, bmi2, avx2, avx512f, avx512bw, avx512vl, avx512vbmi, avx512vbmi2 };
constexpr std::uint32_t x86_bit(x86_feature feature) { return std::uint32_t{1} << static_cast<unsigned>(feature); }

// The features of x86_feature that this processor has and, for the vector
// ones, whose registers the system saves (XCR0): three cpuid leaves read
// afresh at each call. Only a kernel's support function calls it, when the
// first batch is scanned, rather than the compiler's own processor model,
// whose constructor reads every leaf at start-up whether anything is scanned
// or not: under a hypervisor, which traps every cpuid, that was most of what
// an empty run spent beyond a C program's start-up.
inline std::uint32_t x86_features() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const auto top_leaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  if (top_leaf < 1) return 0;
  __cpuid(1, eax, ebx, ecx, edx);
  const unsigned basic = ecx;
  // Leaf 7, where it exists (some processors with POPCNT stop at leaf 5 or
  // 6); otherwise none of its features.
  ebx = ecx = 0;
  if (top_leaf >= 7) __cpuid_count(7, 0, eax, ebx, ecx, edx);
  std::uint64_t saved = 0;  // XCR0: the register states the system saves
  if ((basic & bit_OSXSAVE) != 0) {
    unsigned low = 0, high = 0;
    // volatile: xgetbv faults where the system has not enabled it, so it must
    // never be moved ahead of the test above.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    saved = std::uint64_t{high} << 32 | low;
  }
  // The SSE and AVX halves of the vector registers; then the mask registers
  // and both halves of the 512-bit ones as well.
  const bool avx_saved = (basic & bit_AVX) != 0 && (saved & 0x06) == 0x06;
  const bool avx512_saved = avx_saved && (saved & 0xe6) == 0xe6;
  std::uint32_t have = 0;
  const auto note = [&have](x86_feature feature, bool present) {
    if (present) have |= x86_bit(feature);
  };
  note(x86_feature::popcnt, (basic & bit_POPCNT) != 0);
  note(x86_feature::bmi, (ebx & bit_BMI) != 0);
  note(x86_feature::bmi2, (ebx & bit_BMI2) != 0);
  note(x86_feature::avx2, avx_saved && (ebx & bit_AVX2) != 0);
  note(x86_feature::avx512f, avx512_saved && (ebx & bit_AVX512F) != 0);
  note(x86_feature::avx512bw, avx512_saved && (ebx & bit_AVX512BW) != 0);
  note(x86_feature::avx512vl, avx512_saved && (ebx & bit_AVX512VL) != 0);
  note(x86_feature::avx512vbmi, avx512_saved && (ecx & bit_AVX512VBMI) != 0);
  note(x86_feature::avx512vbmi2, avx512_saved && (ecx & bit_AVX512VBMI2) != 0);
  return have;
}

}  // namespace jolly::detail
#endif
