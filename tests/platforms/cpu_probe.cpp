// What the processor that runs this (or the emulated processor model) offers
// the block scan: prints "avx2" or "no avx2", as the program's start-up
// choice sees it. With the argument "run", it then executes one AVX2
// instruction, which a processor without AVX2 must refuse (SIGILL): the
// processor-model test checks so that a model it uses really lacks what it
// is meant to lack.
#include <immintrin.h>

#include <cstdio>
#include <cstring>

namespace {

[[gnu::target("avx2")]] int add_bytes() {
  volatile char one = 1;
  const __m256i ones = _mm256_set1_epi8(one);
  return _mm256_movemask_epi8(_mm256_add_epi8(ones, ones));
}

}  // namespace

int main(int argc, char** argv) {
  __builtin_cpu_init();
  // The features the AVX2 kernel needs, as cpu_runs_avx2 asks for them.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  std::printf("%s\n", avx2 ? "avx2" : "no avx2");
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "run") == 0) std::printf("%d\n", add_bytes());
  return 0;
}
