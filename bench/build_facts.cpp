// Prints what bench/run.py must know of the build it times, as key=value
// lines: the block-scan kernel the program starts on here (which JOLLY_SCAN
// and the processor decide), every kernel of the build, and the case lengths
// around which the difference set changes form, so that the benchmark inputs
// straddle the same edges.
//
//   build_facts
//
// kernel=avx512
// kernels=avx512,avx2,portable
// set_edge_lengths=513,514,16385,16386,32769,32770
#include <cstdio>

#include "block_scan.h"
#include "tuning.h"

int main() {
  std::printf("kernel=%s\n", jolly::current_scan_kernel().name);
  const char* sep = "";
  std::printf("kernels=");
  for (const jolly::scan_kernel& k : jolly::scan_kernels()) {
    std::printf("%s%s", sep, k.name);
    sep = ",";
  }
  sep = "";
  std::printf("\nset_edge_lengths=");
  for (const std::int64_t n : jolly::tuning::set_edge_lengths) {
    std::printf("%s%lld", sep, static_cast<long long>(n));
    sep = ",";
  }
  std::printf("\n");
  return std::ferror(stdout) != 0 || std::fflush(stdout) != 0;
}
