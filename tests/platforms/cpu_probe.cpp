// What the processor that runs this (or the emulated processor model) offers
// the block scan: prints "avx2" or "no avx2", as the program's start-up
// choice sees it, by asking the AVX2 kernel's own support function in the
// table of kernels, which tests each feature the kernel is built for. With
// the argument "run", it then executes one AVX2 instruction, which a
// processor without AVX2 must refuse (SIGILL): the processor-model test
// checks so that a model it uses really lacks what it is meant to lack.
#include <immintrin.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "block_scan.h"

namespace {

[[gnu::target("avx2")]] int add_bytes() {
  volatile char one = 1;
  const __m256i ones = _mm256_set1_epi8(one);
  return _mm256_movemask_epi8(_mm256_add_epi8(ones, ones));
}

// Whether the kernel of that name is in the table and runs natively here.
bool runs_natively(std::string_view name) {
  for (const jolly::scan_kernel& kernel : jolly::scan_kernels()) {
    if (kernel.name == name) return kernel.support() == jolly::kernel_support::native;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%s\n", runs_natively("avx2") ? "avx2" : "no avx2");
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "run") == 0) std::printf("%d\n", add_bytes());
  return 0;
}
