// SIMDe's portable NEON intrinsics, under the compiler's names
// (SIMDE_ENABLE_NATIVE_ALIASES), for the emulated build of the arm64 kernel
// (src/neon_intrinsics.h). Every intrinsic the kernel computes with is held
// to a scalar model, and on arm64 to the processor's own instruction, by
// simde_extras_test.cpp (neon_ops.inc).
//
// Only the emulated-kernel build (JOLLY_EMULATE_KERNELS) includes this.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
// Portable code whatever the compiler's flags: on arm64 SIMDe would otherwise
// hand every intrinsic to the processor's own instruction, and the kernel
// would not be emulated after all.
#define SIMDE_NO_NATIVE
#include <simde/arm/neon.h>

// SIMDe asks the compiler to vectorize its portable loops; clang++ reports
// the ones it cannot (the table lookups' gathers) as a warning of the file
// that includes this, which is only ever built for the tests.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpass-failed"
#endif
