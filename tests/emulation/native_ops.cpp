// intrinsic_ops.inc against the compiler's own intrinsics, each operation
// with the instruction sets the kernel that uses it is built for. x86-64 only.
#if defined(__x86_64__)

// GCC 12's AVX-512 intrinsics start their results from an undefined
// register, which its own uninitialised-use warning then reports.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include <cstring>
#include <iterator>

#include "intrinsic_ops.h"

namespace jolly::emulation {

#define JOLLY_OPS_TARGET_256 [[gnu::target("avx2")]]
#define JOLLY_OPS_TARGET_512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")]]
#define JOLLY_OPS_TARGET_avx2 JOLLY_OPS_TARGET_256
#define JOLLY_OPS_TARGET_bmi2 [[gnu::target("bmi,bmi2")]]
#define JOLLY_OPS_TARGET_avx512 JOLLY_OPS_TARGET_512
#include "op_helpers.inc"

op_table native_ops() { return {table, std::size(table)}; }

}  // namespace jolly::emulation

#endif  // defined(__x86_64__)
