// Which block-scan kernels the tests of this build run, and how: natively,
// under emulation (a build with JOLLY_EMULATE_KERNELS), or not at all. CI
// prints it before each stage that runs kernels, so that its log shows what
// each stage proved.
#include <cstdio>

#include "block_scan.h"

int main() {
  std::printf("block-scan kernels:");
  const char* separator = " ";
  for (const jolly::scan_kernel& kernel : jolly::scan_kernels()) {
    const char* how = "not run (the processor lacks it)";
    switch (kernel.support()) {
      case jolly::kernel_support::native:
        how = "native";
        break;
      case jolly::kernel_support::emulated:
        how = "emulated (SIMDe)";
        break;
      case jolly::kernel_support::absent:
        break;
    }
    std::printf("%s%s %s", separator, kernel.name, how);
    separator = ", ";
  }
  std::printf("; the program starts on %s\n", jolly::current_scan_kernel().name);
  return 0;
}
