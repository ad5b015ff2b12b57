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

}  // namespace

namespace detail {

bool can_scan(scan_kind kind) {
  switch (kind) {
    case scan_kind::portable:
      return true;
#if defined(__x86_64__)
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
#if defined(__x86_64__)
  if (chosen == scan_kind::avx512) return detail::scan_avx512(first, limit, max, values, starts);
  if (chosen == scan_kind::avx2) return detail::scan_avx2(first, limit, max, values, starts);
#endif
  return detail::scan_portable(first, limit, max, values, starts);
}

}  // namespace jolly
