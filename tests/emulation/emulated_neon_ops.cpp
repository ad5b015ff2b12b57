// neon_ops.inc against SIMDe's NEON, as the emulated arm64 kernel sees it.
#include <cstring>
#include <iterator>

#include "intrinsic_ops.h"
#include "simde_neon_extras.h"

namespace jolly::emulation {

#include "neon_op_helpers.inc"

op_table emulated_neon_ops() { return {table, std::size(table)}; }

}  // namespace jolly::emulation
