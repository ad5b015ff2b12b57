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
#include <immintrin.h>
#define JOLLY_TARGET(features) [[gnu::target(features)]]
#endif
