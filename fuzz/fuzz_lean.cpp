// The lean fuzz target: the input through the shipped case loop in one
// whole-buffer feed, and through the reference model; the verdict bytes, the
// bytes consumed, the stream's end and failure flags and a clean end must
// agree. The block-scan kernel is chosen from the input. It does a fraction
// of the thorough target's work per input (fuzz_case_loop.cpp: five feeds,
// failing sources and sinks, generated long shapes), so it runs many more
// inputs a second; token_mutator.cpp gives it inputs worth running.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "case_loop.h"
#include "input_stream.h"
#include "loop_comparison.h"
#include "reference_model.h"

namespace {

[[noreturn]] void report(const char* what, std::string_view input) {
  std::fprintf(stderr, "jolly lean fuzz: %s\n  input: %s\n", what, jolly::testing::quoted(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The kernel from a hash of every byte, so that each kernel the processor
  // runs gets an even share of the inputs, whatever they end with.
  const auto kernels = jolly::testing::runnable_kernels();
  const jolly::testing::scoped_kernel use(*kernels[jolly::testing::hash_bytes(input) % kernels.size()]);
  // A buffer that holds the whole input, reads and writes of any size: one
  // read of everything, one write a verdict.
  const jolly::testing::feed_config whole{size + 1, SIZE_MAX, SIZE_MAX, 0, false};
  jolly::testing::random_source source(input, whole);
  jolly::testing::random_sink sink(whole);
  jolly::input_stream in(source, whole.capacity);
  const jolly::run_result result = jolly::run_cases(in, sink);
  const jolly::reference::run_outcome expected = jolly::reference::run(input);
  if (result.end != jolly::run_end::done) report("the run did not end cleanly", input);
  if (sink.text() != expected.verdicts) report("the verdicts differ", input);
  if (in.consumed() != expected.consumed) report("the bytes consumed differ", input);
  if (in.at_end() != expected.at_end) report("the end-of-input flag differs", input);
  if (in.failed() != expected.failed) report("the failure flag differs", input);
  return 0;
}
