// The NEON intrinsics that the arm64 kernel is written in. Natively these are
// the compiler's own (<arm_neon.h>; NEON is part of every arm64 processor). A
// test build with JOLLY_EMULATE_KERNELS takes them from SIMDe instead,
// portable code that runs the same operations on any processor, so that the
// kernel's own code runs unchanged on x86-64 too. The shipped program is
// never built that way.
#pragma once

#if defined(JOLLY_EMULATE_KERNELS)
#include "simde_neon_extras.h"
#else
#include <arm_neon.h>
#endif
