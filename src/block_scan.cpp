// The dispatch: the table of the block scan's kernels, and the one place
// where one of them is chosen, once, at the first scan.
#include "block_scan.h"

#include <iterator>
#include <string_view>

#include "assume.h"

namespace jolly {
namespace detail {

// Each kernel's scan and what it needs of the processor, in its own file.
// The build compiles a kernel's file, and defines its JOLLY_KERNEL_ name,
// only where its instruction set exists (CMakeLists.txt).
#define JOLLY_DECLARE_KERNEL(name)                                                                              \
  kernel_support support_##name();                                                                            \
  std::size_t scan_##name(const char* first, const char* limit, std::size_t max, batch_link link, \
                          scanned_batch& batch)
#if defined(JOLLY_KERNEL_AVX512)
JOLLY_DECLARE_KERNEL(avx512);
#endif
#if defined(JOLLY_KERNEL_AVX2)
JOLLY_DECLARE_KERNEL(avx2);
#endif
#if defined(JOLLY_KERNEL_NEON)
JOLLY_DECLARE_KERNEL(neon);
#endif
JOLLY_DECLARE_KERNEL(portable);
#undef JOLLY_DECLARE_KERNEL

}  // namespace detail

namespace {

// Fastest first: the first that the processor runs is the program's.
constexpr scan_kernel kernels[] = {
#if defined(JOLLY_KERNEL_AVX512)
    {"avx512", detail::support_avx512, detail::scan_avx512},
#endif
#if defined(JOLLY_KERNEL_AVX2)
    {"avx2", detail::support_avx2, detail::scan_avx2},
#endif
#if defined(JOLLY_KERNEL_NEON)
    {"neon", detail::support_neon, detail::scan_neon},
#endif
    {"portable", detail::support_portable, detail::scan_portable},
};

constexpr std::size_t position_of(const char* name) {
  std::size_t i = 0;
  while (i < std::size(kernels) && std::string_view(kernels[i].name) != name) ++i;
  return i;
}

// JOLLY_SCAN, a build option for benchmarks and tests only, starts every run
// on the kernel it names, or on the fastest after it in the table that the
// processor runs, so that a slower kernel can be timed on any processor.
#if defined(JOLLY_SCAN_NAME)
constexpr std::size_t first_candidate = position_of(JOLLY_SCAN_NAME);
static_assert(first_candidate < std::size(kernels), "JOLLY_SCAN names no kernel of this build");
#else
constexpr std::size_t first_candidate = 0;
#endif
static_assert(position_of("portable") == std::size(kernels) - 1, "the portable kernel comes last");

const scan_kernel* fastest_kernel() {
  std::size_t i = first_candidate;
  while (!kernels[i].runs()) ++i;  // the portable kernel, last, always runs
  return &kernels[i];
}

std::size_t choose_and_scan(const char* first, const char* limit, std::size_t max, batch_link link,
                            scanned_batch& batch);

// Stands for the kernel until the first scan, which chooses it: asking the
// processor what it has takes a few cpuid instructions, each trapped by a
// hypervisor, and a run whose cases are all short, or that has none, never
// scans. The program is one thread, which makes the choice once.
constexpr scan_kernel unchosen{"unchosen", detail::support_portable, choose_and_scan};
const scan_kernel* chosen = &unchosen;

const scan_kernel& chosen_kernel() {
  if (chosen == &unchosen) chosen = fastest_kernel();
  return *chosen;
}

std::size_t choose_and_scan(const char* first, const char* limit, std::size_t max, batch_link link,
                            scanned_batch& batch) {
  return chosen_kernel().scan(first, limit, max, link, batch);
}

}  // namespace

std::span<const scan_kernel> scan_kernels() { return kernels; }

const scan_kernel& current_scan_kernel() { return chosen_kernel(); }

void detail::use_scan_kernel(const scan_kernel& kernel) { chosen = &kernel; }

const scan_kernel* detail::unchoose_scan_kernel() {
  const scan_kernel* const before = chosen == &unchosen ? nullptr : chosen;
  chosen = &unchosen;
  return before;
}

std::size_t scan_numbers(const char* first, const char* limit, std::size_t max, batch_link link,
                         scanned_batch& batch) {
  // first never stands inside a number: a digit there has neither a digit
  // nor a sign before it.
  JOLLY_ASSUME(static_cast<unsigned char>(first[0] - '0') >= 10 ||
               (static_cast<unsigned char>(first[-1] - '0') >= 10 && first[-1] != '-' && first[-1] != '+'));
  JOLLY_ASSUME(max <= tuning::batch_max && first <= limit);
  return chosen->scan(first, limit, max, link, batch);
}

}  // namespace jolly
