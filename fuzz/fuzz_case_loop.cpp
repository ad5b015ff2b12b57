// Fuzz target: arbitrary bytes through the shipped case loop and through the
// reference model, fed three ways (one read of everything, one byte at a
// time, and small buffers with reads, writes and EINTR chosen from the bytes
// themselves), then once with the source and once with the sink breaking at a
// byte chosen the same way, with one of the block scanner's kernels that the
// processor runs (every entry of the kernel table), also chosen from the bytes. One
// input in sixteen also picks a generated stream of long cases of one shape
// (see case_shapes.h), at the case sizes where the difference set changes
// form, and runs that through both. Any disagreement is reported with the
// input and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "case_shapes.h"
#include "loop_comparison.h"
#include "tuning.h"

namespace {

[[noreturn]] void report(const std::string& problem, const std::string& feed, const std::string& input) {
  std::fprintf(stderr, "jolly fuzz: %s\n  feed: %s\n  input: %s\n", problem.c_str(), feed.c_str(), input.c_str());
  std::abort();
}

// A stream of long cases of a shape chosen by h, through both loops.
void check_shape(std::uint64_t h, const jolly::testing::feed_config& small_feed) {
  using jolly::testing::shape_kind;
  using jolly::testing::shape_order;
  static const std::vector<std::int64_t> sizes = jolly::testing::lengths_and_set_edges({2, 10, 100, 1000, 4000, 40000});
  const jolly::testing::case_shape shape{sizes[(h >> 4) % sizes.size()],
                                         (h >> 12) % 2 == 0 ? shape_order::random : shape_order::descending,
                                         static_cast<shape_kind>((h >> 16) % 3), (h >> 20) % 4 == 0};
  jolly::testing::random_bits random(h);
  const std::string input = jolly::testing::make_cases(shape, 2 * shape.n, random);
  const jolly::testing::feed_config whole{jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, h, false};
  // Tiny reads of a long case take long: the small feed only up to 1000 values.
  const jolly::testing::feed_config feeds[] = {whole, small_feed};
  for (std::size_t i = 0; i < (shape.n <= 1000 ? 2u : 1u); ++i) {
    const std::string problem = jolly::testing::compare_runs(input, feeds[i]);
    if (!problem.empty()) report(problem, jolly::testing::describe(feeds[i]), describe(shape));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = jolly::testing::hash_bytes(input);
  // Each block-scan kernel that this processor runs, chosen by the input.
  const auto kernels = jolly::testing::runnable_kernels();
  const jolly::testing::scoped_kernel use(*kernels[(h >> 56) % kernels.size()]);
  const jolly::testing::feed_config feeds[] = {
      {jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, h, false},
      {1, 1, 1, h, false},
      {1 + h % 16, 1 + (h >> 8) % 16, 1 + (h >> 16) % 4, h, true},
  };
  const std::string problems[] = {
      jolly::testing::compare_runs(input, feeds[0]),
      jolly::testing::compare_runs(input, feeds[1]),
      jolly::testing::compare_runs(input, feeds[2]),
      jolly::testing::check_read_failure(input, feeds[2], (h >> 24) % (size + 1)),
      jolly::testing::check_write_failure(input, feeds[2], (h >> 40) % 32),
  };
  for (std::size_t i = 0; i < std::size(problems); ++i) {
    if (!problems[i].empty()) {
      std::fprintf(stderr, "jolly fuzz: %s\n  feed: %s\n  input: %s\n", problems[i].c_str(),
                   jolly::testing::describe(feeds[i < 3 ? i : 2]).c_str(), jolly::testing::quoted(input).c_str());
      std::abort();
    }
  }
  if (h % 16 == 0) check_shape(h, feeds[2]);
  return 0;
}
