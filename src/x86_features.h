// Which of the x86 features the kernels need a processor has, decided from
// what cpuid and xgetbv report: plain arithmetic on their registers, so that
// the decision can be tried on any processor and system, not only on the one
// that runs the tests (x86_intrinsics.h reads the registers).
#pragma once

#include <cstdint>

namespace jolly::detail {

// The processor features that the kernels' support functions test, by
// GCC's names, each a bit of what x86_features returns.
enum class x86_feature : unsigned { popcnt, bmi, bmi2, avx2, avx512f, avx512bw, avx512vl, avx512vbmi, avx512vbmi2 };
constexpr std::uint32_t x86_bit(x86_feature feature) { return std::uint32_t{1} << static_cast<unsigned>(feature); }

// What the decision reads: the highest cpuid leaf (leaf 0's eax), leaf 1's
// ecx, leaf 7's ebx and ecx (subleaf 0), and XCR0, the register states the
// system saves. Leaf 7 counts only where top_leaf reaches it, and XCR0 only
// where leaf 1 says the system has enabled xgetbv (OSXSAVE).
struct x86_registers {
  std::uint32_t top_leaf;
  std::uint32_t leaf1_ecx;
  std::uint32_t leaf7_ebx;
  std::uint32_t leaf7_ecx;
  std::uint64_t xcr0;
};

// The bits of those registers, as the processor manuals number them.
namespace x86_bits {
inline constexpr std::uint32_t popcnt = 1u << 23, osxsave = 1u << 27, avx = 1u << 28;  // leaf 1, ecx
inline constexpr std::uint32_t bmi = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8, avx512f = 1u << 16,
                               avx512bw = 1u << 30, avx512vl = 1u << 31;  // leaf 7, ebx
inline constexpr std::uint32_t avx512vbmi = 1u << 1, avx512vbmi2 = 1u << 6;  // leaf 7, ecx
// XCR0: the SSE and AVX halves of the vector registers; the mask registers
// and both halves of the 512-bit ones besides.
inline constexpr std::uint64_t avx_state = 0x06, avx512_state = 0xe6;
}  // namespace x86_bits

// The features of x86_feature that registers r describe: each where the
// processor reports it and, for the vector ones, the system saves the
// registers it uses. None without leaf 1.
constexpr std::uint32_t x86_features_of(const x86_registers& r) {
  if (r.top_leaf < 1) return 0;
  const std::uint32_t basic = r.leaf1_ecx;
  const std::uint32_t extended_b = r.top_leaf >= 7 ? r.leaf7_ebx : 0;
  const std::uint32_t extended_c = r.top_leaf >= 7 ? r.leaf7_ecx : 0;
  const std::uint64_t saved = (basic & x86_bits::osxsave) != 0 ? r.xcr0 : 0;
  const bool avx_saved = (basic & x86_bits::avx) != 0 && (saved & x86_bits::avx_state) == x86_bits::avx_state;
  const bool avx512_saved = avx_saved && (saved & x86_bits::avx512_state) == x86_bits::avx512_state;
  std::uint32_t have = 0;
  const auto note = [&have](x86_feature feature, bool present) {
    if (present) have |= x86_bit(feature);
  };
  note(x86_feature::popcnt, (basic & x86_bits::popcnt) != 0);
  note(x86_feature::bmi, (extended_b & x86_bits::bmi) != 0);
  note(x86_feature::bmi2, (extended_b & x86_bits::bmi2) != 0);
  note(x86_feature::avx2, avx_saved && (extended_b & x86_bits::avx2) != 0);
  note(x86_feature::avx512f, avx512_saved && (extended_b & x86_bits::avx512f) != 0);
  note(x86_feature::avx512bw, avx512_saved && (extended_b & x86_bits::avx512bw) != 0);
  note(x86_feature::avx512vl, avx512_saved && (extended_b & x86_bits::avx512vl) != 0);
  note(x86_feature::avx512vbmi, avx512_saved && (extended_c & x86_bits::avx512vbmi) != 0);
  note(x86_feature::avx512vbmi2, avx512_saved && (extended_c & x86_bits::avx512vbmi2) != 0);
  return have;
}

}  // namespace jolly::detail
