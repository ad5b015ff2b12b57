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
#include <cstring>
#include <string>
#include <string_view>

#include "case_loop.h"
#include "input_stream.h"
#include "loop_comparison.h"
#include "reference_model.h"

namespace {

// Delivers all its bytes in the first read, then the end of the input.
class whole_source final : public jolly::byte_source {
 public:
  explicit whole_source(std::string_view data) : data_(data) {}
  ssize_t read_some(char* buf, std::size_t size) override {
    const std::size_t count = data_.size() < size ? data_.size() : size;
    std::memcpy(buf, data_.data(), count);
    data_.remove_prefix(count);
    return static_cast<ssize_t>(count);
  }

 private:
  std::string_view data_;
};

class string_sink final : public jolly::byte_sink {
 public:
  ssize_t write_some(const char* buf, std::size_t size) override {
    text.append(buf, size);
    return static_cast<ssize_t>(size);
  }
  std::string text;
};

[[noreturn]] void report(const char* what, std::string_view input) {
  std::fprintf(stderr, "jolly lean fuzz: %s\n  input: %s\n", what, jolly::testing::quoted(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The kernel from the input's last byte, so that mutations elsewhere do
  // not move an input from one kernel to the other.
  const auto kinds = jolly::testing::runnable_scan_kinds();
  const jolly::testing::scoped_scan_kind use(kinds[size == 0 ? 0 : data[size - 1] % kinds.size()]);
  whole_source source(input);
  string_sink sink;
  // A buffer that holds the whole input: one read of everything.
  jolly::input_stream in(source, size + 1);
  const jolly::run_result result = jolly::run_cases(in, sink);
  const jolly::reference::run_outcome expected = jolly::reference::run(input);
  if (result.end != jolly::run_end::done) report("the run did not end cleanly", input);
  if (sink.text != expected.verdicts) report("the verdicts differ", input);
  if (in.consumed() != expected.consumed) report("the bytes consumed differ", input);
  if (in.at_end() != expected.at_end) report("the end-of-input flag differs", input);
  if (in.failed() != expected.failed) report("the failure flag differs", input);
  return 0;
}
