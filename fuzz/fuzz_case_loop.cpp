// Fuzz target: arbitrary bytes through the shipped case loop and through the
// reference model, fed three ways (one read of everything, one byte at a
// time, and a buffer of any size from one byte to a few blocks past the
// input's end, with reads, writes and EINTR chosen from the bytes
// themselves), then once with the source and once with the sink breaking at
// a byte chosen the same way among those the run reads or writes, with one
// of the block scanner's kernels that the processor runs (every entry of the
// kernel table), also chosen from the bytes, or with none chosen yet, as the
// program starts, so that the first scan chooses. One input in sixteen also
// picks a generated stream of long cases of one shape (see case_shapes.h),
// at the case sizes where the difference set changes form, and runs that
// through both, in one read and through the drawn buffer. Every choice is a
// draw of its own from a sequence the bytes seed, so that none is tied to
// another: the long cases too meet every kernel and every buffer size. Any
// disagreement is reported with the input and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "block_scan.h"
#include "case_shapes.h"
#include "loop_comparison.h"
#include "reference_model.h"
#include "tuning.h"

namespace {

using jolly::testing::capacity_past_input;

[[noreturn]] void report(const std::string& problem, const std::string& feed, const std::string& input) {
  std::fprintf(stderr, "jolly fuzz: %s\n  feed: %s\n  input: %s\n", problem.c_str(), feed.c_str(), input.c_str());
  std::abort();
}

// A stream of long cases of a shape drawn from choose, through both loops.
void check_shape(jolly::testing::random_bits& choose, const jolly::testing::feed_config& drawn_feed) {
  using jolly::testing::shape_kind;
  using jolly::testing::shape_order;
  static const std::vector<std::int64_t> sizes = jolly::testing::lengths_and_set_edges({2, 10, 100, 1000, 4000, 40000});
  const std::int64_t n = sizes[choose.below(sizes.size())];
  const shape_order order = choose.chance(50) ? shape_order::random : shape_order::descending;
  const auto kind = static_cast<shape_kind>(choose.below(3));
  const bool mixed_space = choose.below(4) == 0;
  const jolly::testing::case_shape shape{n, order, kind, mixed_space};
  jolly::testing::random_bits random(choose.next());
  const std::string input = jolly::testing::make_cases(shape, 2 * shape.n, random);
  const jolly::testing::feed_config whole{jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, drawn_feed.seed,
                                          false};
  // Small reads of a long case take long: the drawn feed only up to 1000
  // values.
  const jolly::testing::feed_config feeds[] = {whole, drawn_feed};
  for (std::size_t i = 0; i < (shape.n <= 1000 ? 2u : 1u); ++i) {
    const std::string problem = jolly::testing::compare_runs(input, feeds[i]);
    if (!problem.empty()) report(problem, jolly::testing::describe(feeds[i]), describe(shape));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = jolly::testing::hash_bytes(input);
  // The input's choices, a draw each, in this order; the feeds' own
  // sequences (of read and write sizes) start from h itself.
  jolly::testing::random_bits choose(jolly::testing::mix_seed(h, 1));
  // Each block-scan kernel that this processor runs, or, in an equal share,
  // none chosen yet.
  const jolly::testing::scoped_kernel_draw use(choose.below(jolly::testing::runnable_kernels().size() + 1));
  // A quarter of the drawn buffers of 1 to 16 bytes, where most numbers and
  // lines straddle refills; the rest of any size to past the input's end.
  const std::size_t drawn_capacity =
      1 + (choose.chance(25) ? choose.below(16) : choose.below(size + capacity_past_input));
  // Half the reads fill the buffer, so that its end is where refills cut.
  const std::size_t drawn_read = choose.chance(50) ? drawn_capacity : 1 + choose.below(drawn_capacity);
  const std::size_t drawn_write = 1 + choose.below(4);
  const std::uint64_t read_fails_draw = choose.next();
  const std::uint64_t write_fails_draw = choose.next();
  const bool long_cases = choose.below(16) == 0;
  const jolly::testing::feed_config feeds[] = {
      {jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, h, false},
      {1, 1, 1, h, false},
      {drawn_capacity, drawn_read, drawn_write, h, true},
  };
  const jolly::reference::run_outcome expected = jolly::reference::run(input);
  // The source fails at a byte the run needs; the sink at a byte of its
  // verdicts, if it writes any (else that feed is not run: it would repeat
  // the third).
  const std::size_t read_fails_at = read_fails_draw % (expected.consumed + 1);
  const bool writes = !expected.verdicts.empty();
  const std::string problems[] = {
      jolly::testing::compare_runs(input, expected, feeds[0]),
      jolly::testing::compare_runs(input, expected, feeds[1]),
      jolly::testing::compare_runs(input, expected, feeds[2]),
      jolly::testing::check_read_failure(input, expected, feeds[2], read_fails_at),
      writes ? jolly::testing::check_write_failure(input, expected, feeds[2],
                                                   write_fails_draw % expected.verdicts.size())
             : std::string(),
  };
  for (std::size_t i = 0; i < std::size(problems); ++i) {
    if (!problems[i].empty()) {
      std::fprintf(stderr, "jolly fuzz: %s\n  feed: %s\n  input: %s\n", problems[i].c_str(),
                   jolly::testing::describe(feeds[i < 3 ? i : 2]).c_str(), jolly::testing::quoted(input).c_str());
      std::abort();
    }
  }
  if (long_cases) check_shape(choose, feeds[2]);
  return 0;
}
