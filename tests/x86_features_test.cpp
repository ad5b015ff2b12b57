// The x86 features the kernels are chosen by, decided from register values
// of processors and systems that the test machine need not be: a system that
// does not save the AVX or the AVX-512 state (as some hypervisors do not), a
// processor whose cpuid stops before leaf 7, and the rest. On x86-64,
// BlockScan.ReadsTheProcessorsFeaturesAsTheCompilerDoes holds the reading of
// this machine's registers to the compiler's own model.
#include "x86_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace jolly::detail {
namespace {

namespace b = x86_bits;

// A feature set written as its bits.
constexpr std::uint32_t of(std::initializer_list<x86_feature> features) {
  std::uint32_t bits = 0;
  for (const x86_feature f : features) bits |= x86_bit(f);
  return bits;
}

using f = x86_feature;
// What each generation of processor reports in leaf 1's ecx and leaf 7's
// ebx and ecx.
constexpr std::uint32_t leaf1_all = b::popcnt | b::osxsave | b::avx;
constexpr std::uint32_t haswell_b = b::bmi | b::avx2 | b::bmi2;
constexpr std::uint32_t zen4_b = haswell_b | b::avx512f | b::avx512bw | b::avx512vl;
constexpr std::uint32_t zen4_c = b::avx512vbmi | b::avx512vbmi2;
// XCR0: x87 and SSE; with AVX; with the mask and 512-bit registers too.
constexpr std::uint64_t sse_only = 0x03, with_avx = 0x07, with_avx512 = 0xe7;
constexpr std::uint32_t scalar = of({f::popcnt, f::bmi, f::bmi2});
constexpr std::uint32_t with_avx2 = scalar | of({f::avx2});
constexpr std::uint32_t everything =
    with_avx2 | of({f::avx512f, f::avx512bw, f::avx512vl, f::avx512vbmi, f::avx512vbmi2});

TEST(X86Features, DecidedFromTheRegisters) {
  struct row {
    std::string name;
    x86_registers registers;
    std::uint32_t expected;
  };
  const row rows[] = {
      {"AVX-512 processor and system", {0x10, leaf1_all, zen4_b, zen4_c, with_avx512}, everything},
      {"AVX2 processor and system", {0x10, leaf1_all, haswell_b, 0, with_avx}, with_avx2},
      {"AVX-512 processor, a system that saves AVX but not the mask and 512-bit registers",
       {0x10, leaf1_all, zen4_b, zen4_c, with_avx}, with_avx2},
      {"AVX-512 processor, the mask registers not saved",
       {0x10, leaf1_all, zen4_b, zen4_c, with_avx512 & ~std::uint64_t{0x20}}, with_avx2},
      {"AVX-512 processor, the upper 256 bits of zmm0-15 not saved",
       {0x10, leaf1_all, zen4_b, zen4_c, with_avx512 & ~std::uint64_t{0x40}}, with_avx2},
      {"AVX-512 processor, zmm16-31 not saved",
       {0x10, leaf1_all, zen4_b, zen4_c, with_avx512 & ~std::uint64_t{0x80}}, with_avx2},
      {"AVX2 processor, a system that saves no AVX state", {0x10, leaf1_all, haswell_b, 0, sse_only}, scalar},
      {"AVX2 processor, the AVX halves saved but not SSE",
       {0x10, leaf1_all, haswell_b, 0, with_avx & ~std::uint64_t{0x02}}, scalar},
      {"AVX-512 processor, xgetbv not enabled (no OSXSAVE), whatever XCR0 would say",
       {0x10, leaf1_all & ~b::osxsave, zen4_b, zen4_c, with_avx512}, scalar},
      {"AVX2 in leaf 7 but no AVX in leaf 1", {0x10, leaf1_all & ~b::avx, zen4_b, zen4_c, with_avx512}, scalar},
      {"AVX-512 foundation without BW, VL and VBMI",
       {0x10, leaf1_all, haswell_b | b::avx512f, 0, with_avx512}, with_avx2 | of({f::avx512f})},
      {"cpuid stops at leaf 6: leaf 7's registers are not the processor's",
       {6, leaf1_all, zen4_b, zen4_c, with_avx512}, of({f::popcnt})},
      {"cpuid has leaf 7 exactly", {7, leaf1_all, zen4_b, zen4_c, with_avx512}, everything},
      {"cpuid stops at leaf 0", {0, leaf1_all, zen4_b, zen4_c, with_avx512}, 0},
      {"nothing reported", {1, 0, 0, 0, 0}, 0},
      {"POPCNT alone", {1, b::popcnt, 0, 0, 0}, of({f::popcnt})},
  };
  for (const row& r : rows) EXPECT_EQ(x86_features_of(r.registers), r.expected) << r.name;
}

}  // namespace
}  // namespace jolly::detail
