// intrinsic_ops.inc against SIMDe and simde_extras.h, as the emulated
// kernels see them.
#include <cstring>
#include <iterator>

#include "intrinsic_ops.h"
#include "simde_extras.h"

namespace jolly::emulation {

#define JOLLY_OPS_TARGET_256
#define JOLLY_OPS_TARGET_512
#define JOLLY_OPS_TARGET_avx2
#define JOLLY_OPS_TARGET_bmi2
#define JOLLY_OPS_TARGET_avx512
#include "op_helpers.inc"

op_table emulated_ops() { return {table, std::size(table)}; }

}  // namespace jolly::emulation
