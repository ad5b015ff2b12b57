// Which block-scan kernels the tests of this build run, and how: natively,
// under emulation (a build with JOLLY_EMULATE_KERNELS), or not at all. CI
// prints it before each stage that runs kernels, so that its log shows what
// each stage proved.
#include <cstdio>

#include "block_scan.h"
#include "loop_comparison.h"

int main() {
  using jolly::scan_kind;
  std::printf("block-scan kernels:");
  const char* separator = " ";
  for (const scan_kind kind : {scan_kind::portable, scan_kind::avx2, scan_kind::avx512}) {
    const char* how = "native";
    if (!jolly::detail::can_scan(kind)) {
#if defined(__x86_64__)
      how = "not run (the processor lacks it)";
#else
      how = "not run (an x86-64 kernel)";
#endif
    } else if (kind != scan_kind::portable) {
#if defined(JOLLY_EMULATE_KERNELS)
      how = "emulated (SIMDe)";
#endif
    }
    std::printf("%s%s %s", separator, jolly::testing::name_of(kind), how);
    separator = ", ";
  }
  std::printf("; the program starts on %s\n", jolly::testing::name_of(jolly::current_scan_kind()));
  return 0;
}
