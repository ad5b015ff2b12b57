// The intrinsics of intrinsic_ops.inc as a table of functions over plain
// bytes, built once against SIMDe (emulated_ops.cpp) and, on x86-64, once
// against the compiler's own (native_ops.cpp), so that a test can hold the
// two to each other and to scalar models; the same for the NEON intrinsics
// of neon_ops.inc (emulated_neon_ops.cpp, and native_neon_ops.cpp on arm64).
#pragma once

#include <cstddef>
#include <cstdint>

namespace jolly::emulation {

// What the processor must have to run an operation natively.
enum class op_needs { avx2, bmi2, avx512, neon };

struct intrinsic_op {
  const char* name;  // the identifier in intrinsic_ops.inc
  const char* expression;
  op_needs needs;
  // Computes the operation on the operands a and b (64 bytes each) and the
  // mask k into out (64 bytes, zero beyond what the result fills).
  void (*run)(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t k, std::uint8_t* out);
};

struct op_table {
  const intrinsic_op* ops;
  std::size_t size;
};

op_table emulated_ops();
#if defined(__x86_64__)
op_table native_ops();
#endif
op_table emulated_neon_ops();
#if defined(__aarch64__)
op_table native_neon_ops();
#endif

}  // namespace jolly::emulation
