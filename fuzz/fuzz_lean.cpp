// The lean fuzz target: the input through the shipped case loop in one feed,
// and through the reference model; the verdict bytes, the bytes consumed,
// the stream's end and failure flags and a clean end must agree. The
// block-scan kernel is chosen from the input, or left for the first scan to
// choose as the program does, and so is the buffer's size, from one byte to
// a few blocks past the input's end, every read filling it. It does a
// fraction of the thorough target's work per input (fuzz_case_loop.cpp: five
// feeds, failing sources and sinks, generated long shapes), so it runs many
// more inputs a second; token_mutator.cpp gives it inputs worth running.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "block_scan.h"
#include "case_loop.h"
#include "input_stream.h"
#include "loop_comparison.h"
#include "reference_model.h"

namespace {

using jolly::testing::capacity_past_input;

[[noreturn]] void report(const char* what, std::size_t capacity, std::string_view input) {
  std::fprintf(stderr, "jolly lean fuzz: %s\n  buffer: %zu bytes\n  input: %s\n", what, capacity,
               jolly::testing::quoted(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The kernel and the buffer's size from a hash of every byte, so that each
  // kernel the processor runs, the start of a run where none is chosen yet,
  // and each size get an even share of the inputs, whatever they end with.
  const std::uint64_t h = jolly::testing::hash_bytes(input);
  const jolly::testing::scoped_kernel_draw use(h % (jolly::testing::runnable_kernels().size() + 1));
  // Reads and writes of any size: each read fills the buffer, or takes the
  // rest of the input; one write a verdict.
  const std::size_t capacity = 1 + (h >> 32) % (size + capacity_past_input);
  const jolly::testing::feed_config feed{capacity, SIZE_MAX, SIZE_MAX, 0, false};
  jolly::testing::random_source source(input, feed);
  jolly::testing::random_sink sink(feed);
  jolly::input_stream in(source, feed.capacity);
  const jolly::run_result result = jolly::run_cases(in, sink);
  const jolly::reference::run_outcome expected = jolly::reference::run(input);
  if (result.end != jolly::run_end::done) report("the run did not end cleanly", capacity, input);
  if (sink.text() != expected.verdicts) report("the verdicts differ", capacity, input);
  if (in.consumed() != expected.consumed) report("the bytes consumed differ", capacity, input);
  if (in.at_end() != expected.at_end) report("the end-of-input flag differs", capacity, input);
  if (in.failed() != expected.failed) report("the failure flag differs", capacity, input);
  return 0;
}
