// One input through the shipped case loop and through the reference model,
// the two runs compared. Shared by the differential test and the fuzz target.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_scan.h"
#include "byte_io.h"
#include "input_stream.h"
#include "reference_model.h"
#include "tuning.h"

namespace jolly::testing {

// How far past a fuzzed input's end the fuzz targets' buffers reach: one
// byte up to the input and this much more. The last block a scan classes,
// and the bytes a kernel reads past its limit, then lie anywhere against the
// end of the buffered bytes, refills cut batches of the fuzzed text wherever
// they can fall, and the largest sizes hold the whole input with room to
// spare. A block's masks hold a bit per byte.
inline constexpr std::size_t capacity_past_input =
    tuning::scan_reads_past_limit + 2 * sizeof(number_starts::mask[0]) * CHAR_BIT;

// A small, fast pseudo-random sequence (splitmix64) whose values are the same
// with every compiler and standard library, so that a seed replays anywhere.
class random_bits {
 public:
  explicit random_bits(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // A value in [0, bound); bound must be at least 1.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  // True with probability percent / 100.
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// Mixes two values into one seed, so that input i of a run with seed s has a
// seed of its own that replays it alone.
std::uint64_t mix_seed(std::uint64_t seed, std::uint64_t index);

// A fixed function of every byte of input (FNV-1a, then mixed so that every
// bit depends on every byte), so that a fuzz input replays with the same
// choices.
std::uint64_t hash_bytes(std::string_view input);

// How the shipped loop is fed: the stream's buffer capacity, the largest read
// the source delivers (each read delivers 1 to max_read bytes, chosen from
// seed), the largest write the sink takes, and whether source and sink fail
// now and then with EINTR before they do their work.
struct feed_config {
  std::size_t capacity;
  std::size_t max_read;
  std::size_t max_write;
  std::uint64_t seed;
  bool interrupt;
};

// Describes a config in one line, for failure messages.
std::string describe(const feed_config& config);

// An in-memory byte source that delivers its bytes in reads of pseudo-random
// size and injects EINTR when asked. It records the furthest offset at which
// a read was requested, and counts reads requested after it has reported the
// end of its bytes.
class random_source final : public byte_source {
 public:
  // After fail_at bytes have been delivered, every further read fails with
  // EIO (SIZE_MAX: never).
  random_source(std::string_view data, const feed_config& config, std::size_t fail_at = SIZE_MAX);
  ssize_t read_some(char* buf, std::size_t size) override;

  std::size_t delivered() const { return at_; }
  std::size_t furthest_request() const { return furthest_request_; }
  std::size_t reads_after_end() const { return reads_after_end_; }

 private:
  std::string_view data_;
  std::size_t fail_at_;
  std::size_t max_read_;
  bool interrupt_;
  random_bits random_;
  std::size_t at_ = 0;
  bool ended_ = false;
  std::size_t furthest_request_ = 0;
  std::size_t reads_after_end_ = 0;
};

// An in-memory byte sink taking 1 to max_write bytes per write, injecting
// EINTR when asked. For every write it records how many input bytes the
// watched stream had consumed at that moment.
class random_sink final : public byte_sink {
 public:
  // After fail_at bytes have been taken, every further write fails with
  // EPIPE (SIZE_MAX: never).
  explicit random_sink(const feed_config& config, std::size_t fail_at = SIZE_MAX);
  ssize_t write_some(const char* buf, std::size_t size) override;

  void watch(const input_stream& stream) { stream_ = &stream; }
  const std::string& text() const { return text_; }
  // For each byte of text(), the input bytes consumed when it was written.
  const std::vector<std::uint64_t>& consumed_at() const { return consumed_at_; }

 private:
  std::size_t fail_at_;
  std::size_t max_write_;
  bool interrupt_;
  random_bits random_;
  const input_stream* stream_ = nullptr;
  std::string text_;
  std::vector<std::uint64_t> consumed_at_;
};

// Runs input through run_cases, fed as config says, and through the reference
// model. Returns an empty string when the runs agree: the same verdict lines;
// each verdict line written when the stream had consumed exactly the bytes the
// reference had consumed when it knew that verdict; the same count of bytes
// consumed by the whole run; a clean end; no read requested for bytes beyond
// the last one the reference looked at (the stream reads only what it needs),
// and none after the end of the input. Otherwise returns a description of the
// first disagreement.
std::string compare_runs(std::string_view input, const feed_config& config);
// The same, with the reference model's run of input (reference::run) given,
// for a caller that runs input several ways.
std::string compare_runs(std::string_view input, const reference::run_outcome& expected, const feed_config& config);

// Runs input through run_cases with a source that fails with EIO once it has
// delivered fail_at bytes, and checks the run against expected, the
// reference model's run of the whole input. fail_at lies in 0 to
// expected.consumed, where every run needs the byte it fails at (the
// reference looks at the byte after what it consumes, or meets the end of the
// input, there), so that every such run sees the failure; another fail_at is
// reported as a problem. The run must end with a read error (EIO), having
// written the verdicts of every case that the reference finished before byte
// fail_at, then the line of the case under way when the input broke if its
// count had been read ("Not jolly" for a count of 2 or more, "Jolly" below),
// and nothing else. Returns an empty string when all holds.
std::string check_read_failure(std::string_view input, const reference::run_outcome& expected,
                               const feed_config& config, std::size_t fail_at);

// Runs input through run_cases with a sink that fails with EPIPE once it has
// taken fail_at bytes, and checks the run against expected, the reference
// model's run of the input. fail_at lies below the length of
// expected.verdicts, so that the run sees the failure (an input without
// verdicts has no such point); another fail_at is reported as a problem.
// The run must end with a write error (EPIPE); what was written is the start
// of the reference's verdicts; no input was consumed after the verdict that
// failed. Returns an empty string when all holds.
std::string check_write_failure(std::string_view input, const reference::run_outcome& expected,
                                const feed_config& config, std::size_t fail_at);

// The block-scan kernels that this processor runs, in the table's order;
// tests run each.
std::vector<const scan_kernel*> runnable_kernels();

// Makes the block scanner use a kernel for one scope, then puts back the one
// chosen before.
class scoped_kernel {
 public:
  explicit scoped_kernel(const scan_kernel& kernel) : before_(current_scan_kernel()) {
    detail::use_scan_kernel(kernel);
  }
  ~scoped_kernel() { detail::use_scan_kernel(before_); }
  scoped_kernel(const scoped_kernel&) = delete;
  scoped_kernel& operator=(const scoped_kernel&) = delete;

 private:
  const scan_kernel& before_;
};

// Puts the block scanner back as a run starts for one scope, its kernel not
// chosen yet, so that the first scan chooses it as the program's does; then
// puts back the one chosen before.
class scoped_start_of_run {
 public:
  scoped_start_of_run() : before_(current_scan_kernel()) { detail::unchoose_scan_kernel(); }
  ~scoped_start_of_run() { detail::use_scan_kernel(before_); }
  scoped_start_of_run(const scoped_start_of_run&) = delete;
  scoped_start_of_run& operator=(const scoped_start_of_run&) = delete;

 private:
  const scan_kernel& before_;
};

// For one scope, the kernel of runnable_kernels() at index draw, or, for
// draw == runnable_kernels().size(), none chosen yet, as a run starts: what
// the fuzz targets draw from each input, so that every kernel and the
// program's own first choice get an even share.
class scoped_kernel_draw {
 public:
  explicit scoped_kernel_draw(std::size_t draw) {
    const std::vector<const scan_kernel*> kernels = runnable_kernels();
    if (draw < kernels.size()) {
      kernel_.emplace(*kernels[draw]);
    } else {
      start_.emplace();
    }
  }

 private:
  std::optional<scoped_kernel> kernel_;
  std::optional<scoped_start_of_run> start_;
};

// The input written as a C++ string literal, for pasting as a test row.
std::string quoted(std::string_view input);

}  // namespace jolly::testing
