// SIMDe's portable x86 intrinsics, under the compiler's names
// (SIMDE_ENABLE_NATIVE_ALIASES), and what SIMDe 0.7.4 lacks of the ones the
// vector kernels use, written here as plain loops over the lanes:
//
//   _mm512_maskz_compress_epi8 (AVX-512 VBMI2), _mm512_cmpgt_epu64_mask
//   _mm512_cvtepi8_epi64 and _mm512_cvtepu32_epi64 (AVX-512 F), _pext_u64 (BMI2), _tzcnt_u64 and _blsr_u64 (BMI), the mask types __mmask8, __mmask16 and __mmask64, and
//   the two-operand _mm512_madd_epi16, whose alias in SIMDe takes the four
//   operands of the masked form;
//
// and one it gets wrong: _mm256_testz_si256 without AVX, which SIMDe builds
// from a 128-bit test that answers "all zero" when any 64-bit lane is.
//
// Only the emulated-kernel build (JOLLY_EMULATE_KERNELS) includes this. Each
// piece is held to a scalar model, and to the processor's own instruction
// where it has one, by simde_extras_test.cpp.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
// Portable code whatever the compiler's flags: otherwise SIMDe hands every
// intrinsic that the flags allow (-mavx2, -march=native) to the processor's
// own instruction, and the kernels would not be emulated after all.
#define SIMDE_NO_NATIVE
#include <simde/x86/avx2.h>
#include <simde/x86/avx512.h>

#include <cstddef>
#include <cstdint>

namespace jolly::emulated {

// Each byte of a whose bit of k is set, in order, from byte 0 on; the rest 0.
inline simde__m512i maskz_compress_epi8(simde__mmask64 k, simde__m512i a) {
  std::uint8_t in[64], out[64] = {};
  simde_mm512_storeu_si512(in, a);
  std::size_t n = 0;
  for (std::size_t i = 0; i < 64; ++i)
    if (k >> i & 1) out[n++] = in[i];
  return simde_mm512_loadu_si512(out);
}

// Bit i set when the unsigned 64-bit lane i of a is greater than that of b.
inline simde__mmask8 cmpgt_epu64_mask(simde__m512i a, simde__m512i b) {
  std::uint64_t x[8], y[8];
  simde_mm512_storeu_si512(x, a);
  simde_mm512_storeu_si512(y, b);
  unsigned k = 0;
  for (unsigned i = 0; i < 8; ++i) k |= unsigned{x[i] > y[i]} << i;
  return static_cast<simde__mmask8>(k);
}

// The low eight bytes of a, each widened to 64 bits with its sign.
inline simde__m512i cvtepi8_epi64(simde__m128i a) {
  std::int8_t in[16];
  std::int64_t out[8];
  simde_mm_storeu_si128(in, a);
  for (std::size_t i = 0; i < 8; ++i) out[i] = in[i];
  return simde_mm512_loadu_si512(out);
}

// The eight 32-bit lanes of a, each widened to 64 bits with zeros.
inline simde__m512i cvtepu32_epi64(simde__m256i a) {
  std::uint32_t in[8];
  std::uint64_t out[8];
  simde_mm256_storeu_si256(in, a);
  for (std::size_t i = 0; i < 8; ++i) out[i] = in[i];
  return simde_mm512_loadu_si512(out);
}

// 1 when a and b have no bit set in common, else 0.
inline int testz_si256(simde__m256i a, simde__m256i b) {
  std::uint64_t x[4], y[4];
  simde_mm256_storeu_si256(x, a);
  simde_mm256_storeu_si256(y, b);
  std::uint64_t common = 0;
  for (unsigned i = 0; i < 4; ++i) common |= x[i] & y[i];
  return common == 0;
}

// The bits of x where mask has a one, packed from bit 0 up.
inline std::uint64_t pext_u64(std::uint64_t x, std::uint64_t mask) {
  std::uint64_t r = 0;
  unsigned n = 0;
  for (; mask != 0; mask &= mask - 1) r |= (x >> __builtin_ctzll(mask) & 1) << n++;
  return r;
}

// The count of zero bits below the lowest one, 64 for 0 (BMI's tzcnt).
inline std::uint64_t tzcnt_u64(std::uint64_t x) { return x == 0 ? 64 : static_cast<std::uint64_t>(__builtin_ctzll(x)); }

// x without its lowest one bit (BMI's blsr).
inline std::uint64_t blsr_u64(std::uint64_t x) { return x & (x - 1); }

}  // namespace jolly::emulated

// Unless the compiler's own AVX-512 headers came in by another way, which
// declare them (g++'s guards, then clang++'s).
#if !defined(_AVX512FINTRIN_H_INCLUDED) && !defined(__AVX512FINTRIN_H)
typedef simde__mmask8 __mmask8;
#endif
#if !defined(_AVX512FINTRIN_H_INCLUDED) && !defined(__AVX512FINTRIN_H)
typedef simde__mmask16 __mmask16;
#endif
#if !defined(_AVX512BWINTRIN_H_INCLUDED) && !defined(__AVX512BWINTRIN_H)
typedef simde__mmask64 __mmask64;
#endif

#undef _mm512_madd_epi16
#define _mm512_madd_epi16(a, b) simde_mm512_madd_epi16(a, b)
#define _mm512_maskz_compress_epi8(k, a) jolly::emulated::maskz_compress_epi8(k, a)
#define _mm512_cmpgt_epu64_mask(a, b) jolly::emulated::cmpgt_epu64_mask(a, b)
#define _mm512_cvtepi8_epi64(a) jolly::emulated::cvtepi8_epi64(a)
#define _mm512_cvtepu32_epi64(a) jolly::emulated::cvtepu32_epi64(a)
#define _pext_u64(x, mask) jolly::emulated::pext_u64(x, mask)
#define _tzcnt_u64(x) jolly::emulated::tzcnt_u64(x)
#define _blsr_u64(x) jolly::emulated::blsr_u64(x)
#undef _mm256_testz_si256
#define _mm256_testz_si256(a, b) jolly::emulated::testz_si256(a, b)
