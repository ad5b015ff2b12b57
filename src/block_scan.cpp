// The dispatch: the one place where the block scan's kernel is chosen, once,
// at start-up, from what the processor runs.
#include "block_scan.h"

#include "block_scan_kernel.h"

namespace jolly {
namespace {

// JOLLY_SCAN, a build option for benchmarks and tests only, starts every run
// on the portable kernel (JOLLY_SCAN_PORTABLE) or on AVX2 where the processor
// has it (JOLLY_SCAN_AVX2), so that they can be timed on any processor.
scan_kind fastest_kind() {
#if defined(JOLLY_SCAN_PORTABLE)
  return scan_kind::portable;
#else
#if !defined(JOLLY_SCAN_AVX2)
  if (detail::can_scan(scan_kind::avx512)) return scan_kind::avx512;
#endif
  if (detail::can_scan(scan_kind::avx2)) return scan_kind::avx2;
  return scan_kind::portable;
#endif
}

scan_kind chosen = fastest_kind();

#if defined(__x86_64__) && !defined(JOLLY_EMULATE_KERNELS)
// What each x86 kernel needs of the processor. Also called while static
// objects are built, before the compiler's own start-up code may have looked
// at the processor.
bool cpu_runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}

bool cpu_runs_avx512() {
  __builtin_cpu_init();
  return cpu_runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2");
}
#endif

}  // namespace

namespace detail {

bool can_scan(scan_kind kind) {
  switch (kind) {
    case scan_kind::portable:
      return true;
#if defined(JOLLY_EMULATE_KERNELS)
    // SIMDe runs both on any processor.
    case scan_kind::avx2:
    case scan_kind::avx512:
      return true;
#elif defined(__x86_64__)
    case scan_kind::avx2:
      return cpu_runs_avx2();
    case scan_kind::avx512:
      return cpu_runs_avx512();
#else
    case scan_kind::avx2:
    case scan_kind::avx512:
      return false;
#endif
  }
  return false;
}

void use_scan_kind(scan_kind kind) { chosen = kind; }

}  // namespace detail

scan_kind current_scan_kind() { return chosen; }

std::size_t scan_numbers(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                         number_starts& starts) {
#if JOLLY_X86_KERNELS
  if (chosen == scan_kind::avx512) return detail::scan_avx512(first, limit, max, values, starts);
  if (chosen == scan_kind::avx2) return detail::scan_avx2(first, limit, max, values, starts);
#endif
  return detail::scan_portable(first, limit, max, values, starts);
}

}  // namespace jolly
