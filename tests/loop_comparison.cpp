/*
 * Runs the case loop between an in-memory source and sink that cut the bytes into pseudo-random
 * pieces, then holds what happened against a reference outcome. The full comparison checks text,
 * timing and read positions of a run without faults, while the two failure checks stop the source
 * or the sink at a chosen byte and check what was done before it. All of them build a source, a
 * stream over it and a sink from one config, so a config and an input replay the same run. Checks
 * go from coarse to fine and return the first mismatch as text, with an empty string for success;
 * later checks index the reference's tables relying on earlier ones.
 */
#include "loop_comparison.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "case_loop.h"
#include "reference_model.h"

namespace jolly::testing {

// The state steps by an odd constant, modulo 2^64, so it passes through all 2^64 values before
// repeating. The mixing works on a copy and never feeds back into the state.
std::uint64_t random_bits::next() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

// For a fixed seed, different indexes give different results: multiplying by an odd number, the
// XOR and the mixing in next() each map distinct 64-bit values to distinct ones.
std::uint64_t mix_seed(std::uint64_t seed, std::uint64_t index) {
  random_bits bits(seed ^ (index * 0xd1342543de82ef95));
  return bits.next();
}

std::uint64_t hash_bytes(std::string_view input) {
  std::uint64_t h = 0xcbf29ce484222325;
  // The cast keeps the hash the same where char is signed: a byte of 0x80 or more would otherwise
  // be sign-extended and flip the upper bits of h as well.
  for (const char c : input) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return mix_seed(h, 0);
}

std::string describe(const feed_config& config) {
  return "capacity " + std::to_string(config.capacity) + ", reads of at most " + std::to_string(config.max_read) +
         ", writes of at most " + std::to_string(config.max_write) + ", feed seed " + std::to_string(config.seed) +
         (config.interrupt ? ", with EINTR" : "");
}

// A max_read of 0 is raised to 1, because below() divides by its bound.
random_source::random_source(std::string_view data, const feed_config& config, std::size_t fail_at)
    : data_(data), fail_at_(fail_at), max_read_(std::max<std::size_t>(config.max_read, 1)), interrupt_(config.interrupt),
      random_(config.seed) {}

ssize_t random_source::read_some(char* buf, std::size_t size) {
  // Both records are made before any outcome is chosen, so a request that ends in EINTR or EIO
  // counts too.
  if (ended_) ++reads_after_end_;
  furthest_request_ = std::max(furthest_request_, at_);
  if (interrupt_ && random_.chance(20)) {
    errno = EINTR;
    return -1;
  }
  // Tested before the end of the data, so a failure placed exactly at the end wins: with 5 bytes
  // and fail_at 5, the read after the last byte gives EIO, while with fail_at 6 it gives 0, the
  // normal end.
  if (at_ >= fail_at_) {
    errno = EIO;
    return -1;
  }
  // Cannot wrap: at_ is below fail_at_ here and never passes the size of the data.
  const std::size_t left = std::min(data_.size(), fail_at_) - at_;
  if (left == 0) {
    ended_ = true;
    return 0;
  }
  const std::size_t wanted = 1 + static_cast<std::size_t>(random_.below(max_read_));
  const std::size_t count = std::min({size, left, wanted});
  std::copy_n(data_.data() + at_, count, buf);
  at_ += count;
  return static_cast<ssize_t>(count);
}

// The seed is complemented so that the sink does not draw the same sequence as a source built from
// the same config.
random_sink::random_sink(const feed_config& config, std::size_t fail_at)
    : fail_at_(fail_at), max_write_(std::max<std::size_t>(config.max_write, 1)), interrupt_(config.interrupt),
      random_(~config.seed) {}

ssize_t random_sink::write_some(const char* buf, std::size_t size) {
  if (interrupt_ && random_.chance(20)) {
    errno = EINTR;
    return -1;
  }
  if (text_.size() >= fail_at_) {
    errno = EPIPE;
    return -1;
  }
  // A write that would cross fail_at_ is cut short there, so the failure falls on the exact byte:
  // with fail_at 8 and 6 bytes taken, a write of 10 takes at most 2, and a later one gets EPIPE.
  const std::size_t count =
      std::min({size, fail_at_ - text_.size(), 1 + static_cast<std::size_t>(random_.below(max_write_))});
  text_.append(buf, count);
  // One entry per byte keeps this vector parallel to text_, however the writes are split. Without
  // a watched stream the entries are 0.
  consumed_at_.insert(consumed_at_.end(), count, stream_ != nullptr ? stream_->consumed() : 0);
  return static_cast<ssize_t>(count);
}

std::string compare_runs(std::string_view input, const feed_config& config) {
  return compare_runs(input, reference::run(input), config);
}

std::string compare_runs(std::string_view input, const reference::run_outcome& expected, const feed_config& config) {
  random_source source(input, config);
  input_stream in(source, config.capacity);
  random_sink sink(config);
  // Must come before run_cases, since the sink asks the stream for its position during each write.
  sink.watch(in);
  const run_result result = run_cases(in, sink);

  if (result.end != run_end::done || result.error != 0)
    return "the loop did not end cleanly (end " + std::to_string(static_cast<int>(result.end)) + ", error " +
           std::to_string(result.error) + ")";
  if (sink.text() != expected.verdicts)
    return "verdicts differ: expected " + quoted(expected.verdicts) + ", got " + quoted(sink.text());
  std::size_t line = 0;
  // Every byte is checked because a verdict may be spread over several writes. The line number
  // moves on only after the newline, which still belongs to its verdict: in "Jolly\nNot jolly\n",
  // bytes 0 to 5 go with case_ends[0] and bytes 6 to 15 with case_ends[1]. The texts being equal
  // keeps the index in step with the reference.
  for (std::size_t i = 0; i < sink.text().size(); ++i) {
    if (sink.consumed_at()[i] != expected.case_ends[line])
      return "verdict " + std::to_string(line + 1) + " was written after " + std::to_string(sink.consumed_at()[i]) +
             " bytes were consumed, but that case ends after " + std::to_string(expected.case_ends[line]);
    if (sink.text()[i] == '\n') ++line;
  }
  if (in.consumed() != expected.consumed)
    return "consumed " + std::to_string(in.consumed()) + " bytes, expected " + std::to_string(expected.consumed);
  // Catches bytes lost or counted twice as the stream refills its buffer.
  if (in.consumed() + in.unread() != source.delivered())
    return "consumed plus unread bytes (" + std::to_string(in.consumed() + in.unread()) +
           ") is not what the source delivered (" + std::to_string(source.delivered()) + ")";
  // The reference looks at one byte past what it consumes (the byte that ends
  // a number, or the end of the input) and never further.
  if (source.furthest_request() > expected.consumed)
    return "a read was requested at offset " + std::to_string(source.furthest_request()) +
           ", past the last byte needed (offset " + std::to_string(expected.consumed) + ")";
  if (source.reads_after_end() != 0)
    return std::to_string(source.reads_after_end()) + " reads were made after the end of the input";
  return {};
}

std::string check_read_failure(std::string_view input, const reference::run_outcome& expected,
                               const feed_config& config, std::size_t fail_at) {
  // A run that never asks for byte fail_at would not see the failure: it
  // would only repeat a feed that compare_runs checks.
  if (fail_at > expected.consumed)
    return "no run sees a source failing at byte " + std::to_string(fail_at) + ": the run needs only " +
           std::to_string(expected.consumed + 1) + " bytes";

  random_source source(input, config, fail_at);
  input_stream in(source, config.capacity);
  random_sink sink(config);
  const run_result result = run_cases(in, sink);
  const std::string at = " (source failing at byte " + std::to_string(fail_at) + ")";

  if (result.end != run_end::read_error || result.error != EIO || in.error() != EIO)
    return "the loop did not report the read error" + at;
  std::size_t finished = 0;  // cases the reference finished before the failure
  std::size_t length = 0;    // and the length of their verdict lines
  // The comparison is strict because finishing a case takes a look at the byte after it. A case
  // that ends after 10 bytes needs the byte at offset 10, so it is finished with fail_at 11 but
  // not with fail_at 10.
  while (finished < expected.case_ends.size() && expected.case_ends[finished] < fail_at) {
    length = expected.verdicts.find('\n', length) + 1;
    ++finished;
  }
  const std::string& got = sink.text();
  // Past this check got holds at least length bytes, which the substr calls below need, as they
  // throw for a start beyond the end.
  if (got.compare(0, length, expected.verdicts, 0, length) != 0 || got.size() < length)
    return "verdicts before the failure differ: expected " + quoted(expected.verdicts.substr(0, length)) +
           " first, got " + quoted(got) + at;
  // The case under way when the input broke gets its line if its count was
  // read, that is if the byte after the count came before the failure: "Not
  // jolly" for a count of 2 or more, since one of its reads failed (or the
  // failure came while its line was discarded); "Jolly" below 2.
  std::string_view under_way;
  // The number of finished cases is also the index of the one under way. If there is none, or its
  // count was not complete, under_way stays empty and any further output is a mismatch.
  if (finished < expected.counts.size() && expected.count_ends[finished] < fail_at)
    under_way = expected.counts[finished] < 2 ? "Jolly\n" : "Not jolly\n";
  if (std::string_view(got).substr(length) != under_way)
    return "after the verdicts of the cases finished before the failure, expected " + quoted(under_way) +
           ", got " + quoted(std::string_view(got).substr(length)) + at;
  return {};
}

std::string check_write_failure(std::string_view input, const reference::run_outcome& expected,
                                const feed_config& config, std::size_t fail_at) {
  // At a fail_at equal to the length the sink has already taken everything: for "Jolly\n" the last
  // byte that can fail is 5.
  if (fail_at >= expected.verdicts.size())
    return "no run sees a sink failing at byte " + std::to_string(fail_at) + ": the verdicts are " +
           std::to_string(expected.verdicts.size()) + " bytes";

  random_source source(input, config);
  input_stream in(source, config.capacity);
  random_sink sink(config, fail_at);
  sink.watch(in);
  const run_result result = run_cases(in, sink);
  const std::string at = " (sink failing at byte " + std::to_string(fail_at) + ")";

  if (result.end != run_end::write_error || result.error != EPIPE)
    return "the loop did not report the write error" + at;
  if (sink.text() != expected.verdicts.substr(0, fail_at))
    return "written " + quoted(sink.text()) + ", expected " + quoted(expected.verdicts.substr(0, fail_at)) + at;
  // Complete lines taken give the index of the line that failed. With "Jolly\nNot jolly\n" and
  // fail_at 8, the sink holds "Jolly\nNo", so the index is 1; with fail_at 5 it is 0.
  const auto failing_line = static_cast<std::size_t>(std::count(sink.text().begin(), sink.text().end(), '\n'));
  if (in.consumed() != expected.case_ends[failing_line])
    return "consumed " + std::to_string(in.consumed()) + " bytes, but the case whose verdict failed ends after " +
           std::to_string(expected.case_ends[failing_line]) + at;
  return {};
}

std::string quoted(std::string_view input) {
  std::string out = "\"";
  bool after_hex = false;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    const bool hex_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // A hex escape in C++ takes in every hex digit that follows, so byte 0x01 followed by 'a' is
    // written as \x01""a, two adjacent literals that the compiler joins. Escapes such as \n have a
    // fixed length and need no split.
    if (after_hex && hex_digit) out += "\"\"";  // end the escape before a digit that would extend it
    after_hex = false;
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Uses the unsigned value, so bytes from 0x80 up are escaped with exactly two digits even
        // where char is signed.
        if (byte < 0x20 || byte >= 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", byte);
          out += escape;
          after_hex = true;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The result holds addresses of the table's entries, not copies.
std::vector<const scan_kernel*> runnable_kernels() {
  std::vector<const scan_kernel*> kernels;
  for (const scan_kernel& kernel : scan_kernels()) {
    if (kernel.runs()) kernels.push_back(&kernel);
  }
  return kernels;
}

}  // namespace jolly::testing
