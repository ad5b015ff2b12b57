// neon_ops.inc against the compiler's own NEON intrinsics. arm64 only.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstring>
#include <iterator>

#include "intrinsic_ops.h"

namespace jolly::emulation {

#include "neon_op_helpers.inc"

op_table native_neon_ops() { return {table, std::size(table)}; }

}  // namespace jolly::emulation

#endif  // defined(__aarch64__)
