// The shipped case loop against the reference model: a table of inputs whose
// verdicts are known, long cases that take the difference set through every
// form it has, and generated inputs that reach the corners nobody writes down
// by hand, first in-process over scripted reads and writes, then through
// regular files, non-blocking pipes and the built program. Each run compares
// the verdicts, the moment each verdict was written, the bytes consumed and
// the reads made.
//
// JOLLY_SEED=<n> sets the seed of the generated inputs; a failure prints the
// seed, the failing input's index and its bytes as a string literal, so that
// the same seed replays it and the bytes can become a fixed row.
// JOLLY_INPUTS=<n> sets how many inputs the in-process run generates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "byte_io.h"
#include "case_loop.h"
#include "input_stream.h"
#include "judge_case.h"
#include "scripted_source.h"
#include "input_generator.h"
#include "loop_comparison.h"
#include "reference_model.h"
#include "case_shapes.h"
#include "difference_set.h"
#include "tuning.h"

namespace {

using jolly::testing::compare_runs;
using jolly::testing::describe;
using jolly::testing::feed_config;
using jolly::testing::input_generator;
using jolly::testing::random_bits;

// The feeds every fixed row is run with: the whole input in one read, one byte
// per read through a one-byte buffer, and buffers small enough that numbers
// and lines straddle refills, with EINTR on both sides.
const std::vector<feed_config>& fixed_feeds() {
  static const std::vector<feed_config> feeds = {
      {jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, 1, false},
      {1, 1, 1, 2, false},
      {3, 2, 4, 3, true},
      {7, 7, 3, 4, true},
  };
  return feeds;
}

struct row {
  const char* name;
  std::string input;
  std::string expected;  // the verdict lines
};

// Inputs whose verdicts are fixed by the program's behaviour. The reference
// model must give them too, so a slip in the oracle cannot hide a slip in the
// shipped loop.
TEST(differential, fixed_rows_agree_and_match_their_verdicts) {
  const std::vector<row> rows = {
      {"empty input", "", ""},
      {"white space only", " \t\n\v\f\r\n", ""},
      {"one jolly case", "4 2 5 3 4\n", "Jolly\n"},
      {"two cases on a line", "2 8 9 1 5\n", "Jolly\nJolly\n"},
      {"count of one, last line", "1\n", "Jolly\n"},
      {"count of one at the very end is dropped", "1", ""},
      {"count with plus sign", "+3 5 7 6\n", "Jolly\n"},
      {"token where a count stands ends the run", "2 1 2\nx\n2 1 2\n", "Jolly\n"},
      {"rest of a failing line is dropped", "3 1 1 2 8 9\n", "Not jolly\n"},
      {"discard after the last difference", "2 4 4 1 3\n", "Not jolly\n"},
      {"no discard after a jolly case", "2 4 5 1 3\n", "Jolly\nJolly\n"},
      {"text after a failing value", "2 4 4 abc\n1 3\n", "Not jolly\nJolly\n"},
      {"values run over line ends", "3 1 2\n4\n", "Jolly\n"},
      {"discard reaches only its own line", "4 1 1\n2 3 4\n", "Not jolly\nJolly\n"},
      {"extremes side by side", "2 -2147483648 2147483647\n", "Not jolly\n"},
      {"input ends inside a case", "3 1 2", "Not jolly\n"},
      {"token among the values", "2 1 x\n", "Not jolly\n"},
      {"value one past the largest", "2 1 2147483648\n", "Not jolly\n"},
      {"value one past the smallest", "2 -2147483649 1\n", "Not jolly\n"},
      {"count below two, first value missing", "0\n", "Jolly\n"},
      {"zero count takes the next line's number", "0\n5 1 2\n", "Jolly\nJolly\n"},
      {"negative count", "-7 5\n", "Jolly\n"},
      {"smallest count", "-2147483648 5\n1 1\n", "Jolly\nJolly\n"},
      {"count one past the largest ends the run", "2147483648 1 2\n", ""},
      {"leading zeros", "0003 0005 007 +006\n", "Jolly\n"},
      {"sign alone", "2 1 -\n1 1\n", "Not jolly\n"},
      {"carriage returns and tabs", "3\t5\r7 6\r\n\f2\v1 2\n", "Jolly\nJolly\n"},
      {"digits run into a letter", "2 1 2x\n", "Jolly\n"},
      {"a NUL byte among the values", std::string("2 1 \0 2\n", 8), "Not jolly\n"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(jolly::reference::run(r.input).verdicts, r.expected) << "reference model, row: " << r.name;
    for (const feed_config& feed : fixed_feeds())
      EXPECT_EQ(compare_runs(r.input, feed), "") << "row: " << r.name << " (" << describe(feed) << ")";
  }
}

// The values of a jolly case of n values whose differences are n-1, n-2, ...,
// 1, with alternating signs, so that they stay close to start.
std::vector<std::int64_t> jolly_values(std::int64_t n, std::int64_t start) {
  std::vector<std::int64_t> values;
  std::int64_t value = start;
  for (std::int64_t i = 0; i < n; ++i) {
    values.push_back(value);
    const std::int64_t difference = n - 1 - i;
    value += i % 2 == 0 ? difference : -difference;
  }
  return values;
}

std::string case_line(std::int64_t n, const std::vector<std::int64_t>& values) {
  std::string text = std::to_string(n);
  for (const std::int64_t v : values) text += ' ' + std::to_string(v);
  return text + '\n';
}

std::string long_jolly(std::int64_t n, std::int64_t start = 0) { return case_line(n, jolly_values(n, start)); }

// A long case of n values whose difference after the first `before` of them
// repeats the last of those (1 <= before <= n - 2), the value two back
// standing in for the value after them; then more values on the line that
// the discard drops, and a jolly case on the next line.
std::string long_repeat(std::int64_t n, std::int64_t before) {
  if (before < 1 || before > n - 2)
    throw std::out_of_range("long_repeat: no repeat after " + std::to_string(before) + " differences of a case of " +
                            std::to_string(n) + " values");
  std::vector<std::int64_t> values = jolly_values(n, 0);
  const auto at = static_cast<std::size_t>(before) + 1;
  values[at] = values[at - 2];
  values.resize(at + 1);
  values.push_back(1);
  values.push_back(2);
  return case_line(n, values) + "1 9\n";
}

// The most differences of long_jolly(n) after which a repeat of the last of
// them is still looked for in the set's table, not its flat map: 0 if the
// set has no table by then, n if it never takes its map.
std::int64_t repeats_in_the_table(std::int64_t n) {
  const auto largest = static_cast<std::uint32_t>(n - 1);
  jolly::difference_set set(largest);
  for (std::uint32_t before = 1; before <= largest; ++before) {
    // The differences of long_jolly: n - 1, n - 2, ..., each then repeated,
    // as the case that repeats it would.
    set.insert(largest + 1 - before);
    set.insert(largest + 1 - before);
    if (set.batch_top() == largest) return before - 1;
  }
  return n;
}

// Long cases through every form of the set: its inline bytes, a flat map of
// bytes or of bits taken at once, a hash table that gives way to a flat map
// of bits; repeats caught in each form. Each row's lengths and positions
// come from the tuning; a form this tuning does not have (a flat map of
// bits taken at once where bytes reach further than that, say) has no row.
TEST(differential, long_cases_agree) {
  using jolly::tuning::flat_at_once_top;
  using jolly::tuning::flat_bytes_top;
  using jolly::tuning::inline_values;
  constexpr auto length = [](std::size_t largest_difference) { return static_cast<std::int64_t>(largest_difference) + 1; };
  constexpr auto inline_top = static_cast<std::int64_t>(inline_values);
  // A case that takes a table first, and a flat map of bits once enough of
  // its differences have come.
  constexpr std::int64_t through_the_table = 2 * length(std::max(flat_at_once_top, flat_bytes_top)) + 4000;
  std::vector<row> rows = {
      {"jolly, inline bytes only", long_jolly(length(inline_values)), "Jolly\n"},
      {"jolly, just past the inline bytes", long_jolly(length(inline_values + 1)), "Jolly\n"},
      {"jolly, the largest flat map of bytes", long_jolly(length(flat_bytes_top)), "Jolly\n"},
      {"jolly, the smallest flat map of bits", long_jolly(length(flat_bytes_top + 1)), "Jolly\n"},
      {"jolly, the largest bitmap taken at once", long_jolly(length(flat_at_once_top)), "Jolly\n"},
      {"jolly, through the table into the bitmap", long_jolly(through_the_table, -1000), "Jolly\n"},
  };
  // A repeat of a difference above the inline bytes, halfway through those
  // of the case of largest difference `top` that lie above them.
  const auto repeat_above_inline = [&](std::int64_t top) { return std::max<std::int64_t>(1, (top - inline_top) / 2); };
  if (inline_top >= 2)
    rows.push_back({"repeat in the inline bytes", long_repeat(length(inline_values), std::max<std::int64_t>(1, inline_top / 2)),
                    "Not jolly\nJolly\n"});
  if (const auto top = static_cast<std::int64_t>(std::min(flat_bytes_top, flat_at_once_top)); top > inline_top + 1)
    rows.push_back({"repeat in a flat map of bytes taken at once", long_repeat(length(top), repeat_above_inline(top)),
                    "Not jolly\nJolly\n"});
  if (flat_bytes_top < flat_at_once_top) {
    const auto top = static_cast<std::int64_t>(flat_at_once_top);
    rows.push_back({"repeat in a flat map of bits taken at once", long_repeat(length(top), repeat_above_inline(top)),
                    "Not jolly\nJolly\n"});
  }
  // Through the table: a repeat while the set still has it, and one once
  // the map has replaced it.
  const std::int64_t in_table = repeats_in_the_table(through_the_table);
  if (in_table >= 1)
    rows.push_back({"repeat in the table", long_repeat(through_the_table, std::min(through_the_table - 2, (in_table + 1) / 2)),
                    "Not jolly\nJolly\n"});
  if (in_table + 1 <= through_the_table - 2)
    rows.push_back({"repeat in the bitmap after the table",
                    long_repeat(through_the_table, std::min(through_the_table - 2, 2 * in_table + 1)),
                    "Not jolly\nJolly\n"});
  for (const row& r : rows) {
    EXPECT_EQ(jolly::reference::run(r.input).verdicts, r.expected) << "reference model, row: " << r.name;
    EXPECT_EQ(compare_runs(r.input, fixed_feeds()[0]), "") << "row: " << r.name;
    EXPECT_EQ(compare_runs(r.input, {61, 64, 5, 9, true}), "") << "row: " << r.name;
  }
}

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

// A case fails at every position of its batches: after the values read one
// at a time, at the first and last value of each batch and between them, by
// a repeated difference (the one before it, or the first of the case) and by
// one out of range, n, the line ending there or the case going on. The
// rest of the line must be
// skipped from exactly there, whatever the way of classing bytes. The case
// is as long as the tuning's values read one at a time, its batches from
// the first to one of batch_max, and the values read one at a time at its
// end; where that is long, the positions at and around the ends of its
// batches are taken, and others at even steps between.
TEST(differential, failures_at_every_position_of_a_batch) {
  using namespace jolly::tuning;
  // Where the batches of a case of n values begin and end, by value, when
  // the whole case lies in the buffer, as judge_case takes them.
  const auto batch_ends = [](std::int64_t n) {
    std::vector<std::int64_t> ends;
    auto batch = static_cast<std::int64_t>(first_batch);
    for (std::int64_t taken = 0; taken < n - 1;) {
      if (taken < values_before_batches || n - 1 - taken < smallest_batch) {
        ++taken;
        continue;
      }
      const std::int64_t size = std::min(n - 1 - taken, batch);
      ends.push_back(taken + 1);
      ends.push_back(taken + size);
      taken += size;
      batch = std::min(2 * batch, static_cast<std::int64_t>(batch_max));
    }
    return ends;
  };
  std::int64_t doubling = 0;
  for (std::size_t batch = first_batch; batch < batch_max; batch *= 2) doubling += static_cast<std::int64_t>(batch);
  constexpr std::int64_t longest = 20000;
  const std::int64_t n = std::min(
      longest, values_before_batches + doubling + 2 * static_cast<std::int64_t>(batch_max) + smallest_batch + 2);
  std::vector<std::size_t> positions;
  const std::vector<std::int64_t> ends = batch_ends(n);
  const std::int64_t stride = std::max<std::int64_t>(1, n / 300);
  for (std::int64_t at = 2; at < n; ++at) {
    const bool near_an_end =
        std::any_of(ends.begin(), ends.end(), [at](std::int64_t end) { return at >= end - 2 && at <= end + 2; });
    if (n <= 2000 || near_an_end || at % stride == 0) positions.push_back(static_cast<std::size_t>(at));
  }
  for (const jolly::scan_kernel* kernel : jolly::testing::runnable_kernels()) {
    const jolly::testing::scoped_kernel use(*kernel);
    for (const std::size_t at : positions) {
      // The failing value ends its line, so that a batch reaches into the
      // cases on the next lines, which must be read as cases.
      std::vector<std::int64_t> repeated = jolly_values(n, 0);
      repeated[at] = repeated[at - 2];
      repeated.resize(at + 1);
      // A repeat of the first difference, which an earlier batch put in the
      // set.
      std::vector<std::int64_t> repeated_first = jolly_values(n, 0);
      repeated_first[at] = repeated_first[at - 1] + (repeated_first[1] - repeated_first[0]);
      repeated_first.resize(at + 1);
      std::vector<std::int64_t> out_of_range = jolly_values(n, 0);
      out_of_range[at] = out_of_range[at - 1] + n;
      out_of_range.resize(at + 1);
      // The same difference of n with the rest of the case intact, so that
      // nothing else in its batch is out of range.
      std::vector<std::int64_t> one_past = jolly_values(n, 0);
      const std::int64_t step = one_past[at] - one_past[at - 1];
      for (std::size_t i = at; i < one_past.size(); ++i) one_past[i] += (step > 0 ? n : -n) - step;
      for (const auto& values : {repeated, repeated_first, out_of_range, one_past}) {
        const std::string input = case_line(n, values) + "1 9\n2 5 6\n";
        ASSERT_EQ(jolly::reference::run(input).verdicts, "Not jolly\nJolly\nJolly\n") << "value " << at;
        ASSERT_EQ(compare_runs(input, fixed_feeds()[0]), "")
            << "value " << at << ", " << kernel->name << " scan";
      }
    }
  }
}

// What the first scan since first_scan_seen was cleared was given: the bytes
// from its first to its limit.
std::string first_scan_text;
bool first_scan_seen = false;

std::size_t recording_scan(const char* first, const char* limit, std::size_t max, jolly::batch_link link,
                           jolly::scanned_batch& batch) {
  if (!first_scan_seen) first_scan_text.assign(first, limit);
  first_scan_seen = true;
  return jolly::scan_kernels().back().scan(first, limit, max, link, batch);
}

// A case reads its first value and tuning::values_before_batches more one
// at a time, and scans its first batch from the byte after them (the last
// digit of the one before it just behind), however long it is.
TEST(differential, first_batch_after_the_values_read_one_at_a_time) {
  using namespace jolly::tuning;
  const jolly::scan_kernel recording{"recording", jolly::scan_kernels().back().support, recording_scan};
  const jolly::testing::scoped_kernel use(recording);
  for (const std::int64_t extra : {std::int64_t{0}, std::int64_t{1}, static_cast<std::int64_t>(batch_max) + 3}) {
    const std::int64_t n = values_before_batches + 1 + smallest_batch + extra;
    const std::vector<std::int64_t> values = jolly_values(n, 0);
    std::string text;
    std::size_t after_one_at_a_time = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      text += std::to_string(values[static_cast<std::size_t>(i)]);
      if (i == values_before_batches) after_one_at_a_time = text.size();
      text += ' ';
    }
    text += '\n';
    jolly::testing::scripted_source source({jolly::testing::bytes(text)});
    jolly::input_stream in(source, text.size());
    first_scan_seen = false;
    EXPECT_TRUE(jolly::judge_case(in, static_cast<std::int32_t>(n))) << n << " values";
    ASSERT_TRUE(first_scan_seen) << n << " values";
    EXPECT_EQ(first_scan_text, text.substr(after_one_at_a_time)) << n << " values";
  }
}

// Inputs of one shape each, at every case size where the set changes form
// and one per decade, small enough to run in a moment: they must agree with
// the reference model and give the verdicts their shape stands for.
TEST(differential, case_shapes_agree) {
  using jolly::testing::case_shape;
  using jolly::testing::shape_kind;
  using jolly::testing::shape_order;
  random_bits random(setting("JOLLY_SEED", 20261222));
  std::vector<case_shape> shapes;
  for (const std::int64_t n : jolly::testing::lengths_and_set_edges({2, 10, 100, 1000, 10000, 100000})) {
    for (const shape_order order : {shape_order::random, shape_order::descending}) {
      for (const shape_kind kind : {shape_kind::jolly, shape_kind::nearly, shape_kind::early})
        shapes.push_back({n, order, kind, false});
    }
  }
  shapes.push_back({1000, shape_order::random, shape_kind::jolly, true});
  shapes.push_back({1000, shape_order::random, shape_kind::early, true});
  for (const case_shape& shape : shapes) {
    SCOPED_TRACE(describe(shape));
    const std::string input = make_cases(shape, std::max<std::int64_t>(2 * shape.n, 5000), random);
    const std::string verdicts = jolly::reference::run(input).verdicts;
    const std::string expected_line = shape.kind == shape_kind::jolly ? "Jolly\n" : "Not jolly\n";
    ASSERT_FALSE(verdicts.empty());
    for (std::size_t at = 0; at < verdicts.size(); at += expected_line.size()) {
      ASSERT_EQ(verdicts.compare(at, expected_line.size(), expected_line), 0) << "reference verdict at byte " << at;
    }
    for (const jolly::scan_kernel* kernel : jolly::testing::runnable_kernels()) {
      const jolly::testing::scoped_kernel use(*kernel);
      EXPECT_EQ(compare_runs(input, fixed_feeds()[0]), "") << kernel->name << " scan";
      if (shape.n <= 1000) {
        EXPECT_EQ(compare_runs(input, {61, 64, 5, 9, true}), "") << kernel->name << " scan";
      }
    }
  }
}

// A feed that changes with every input: the default buffer or one of 0 to 64
// bytes, reads and writes of random sizes, EINTR now and then.
feed_config random_feed(random_bits& random) {
  feed_config feed{};
  // A capacity of 0 stands for 1.
  feed.capacity = random.chance(40) ? jolly::tuning::input_buffer_size : random.below(65);
  feed.max_read = random.chance(30) ? SIZE_MAX : 1 + random.below(feed.capacity + 1);
  feed.max_write = random.chance(50) ? SIZE_MAX : 1 + random.below(8);
  feed.seed = random.next();
  feed.interrupt = random.chance(10);
  return feed;
}

TEST(differential, generated_inputs_agree) {
  const std::uint64_t seed = setting("JOLLY_SEED", 0x6a6f6c6c79);
  const std::uint64_t inputs = setting("JOLLY_INPUTS", 100000);
  std::printf("differential: %llu generated inputs, JOLLY_SEED=%llu\n", static_cast<unsigned long long>(inputs),
              static_cast<unsigned long long>(seed));
  std::uint64_t bytes = 0;
  for (std::uint64_t i = 0; i < inputs; ++i) {
    random_bits random(jolly::testing::mix_seed(seed, i));
    input_generator generator(random.next());
    const std::string input = generator.make();
    const feed_config feed = random_feed(random);
    const auto kernels = jolly::testing::runnable_kernels();
    const jolly::testing::scoped_kernel use(*kernels[random.below(kernels.size())]);
    bytes += input.size();
    // Now and then the source or the sink breaks instead, at a byte the run
    // meets: one it reads, one of the verdicts it writes (an input without
    // verdicts runs whole).
    const std::uint64_t breakage = random.below(100);
    const jolly::reference::run_outcome expected = jolly::reference::run(input);
    const std::string problem =
        breakage < 8 ? jolly::testing::check_read_failure(input, expected, feed, random.below(expected.consumed + 1))
        : breakage < 12 && !expected.verdicts.empty()
            ? jolly::testing::check_write_failure(input, expected, feed, random.below(expected.verdicts.size()))
            : compare_runs(input, expected, feed);
    // Named in full: for a std::string, argument-dependent lookup would
    // prefer std::quoted, which writes the bytes as they are.
    ASSERT_EQ(problem, "") << "input " << i << " of JOLLY_SEED=" << seed << " (" << describe(feed) << ", "
                           << jolly::current_scan_kernel().name << " scan)\ninput: " << jolly::testing::quoted(input);
  }
  std::printf("differential: %llu bytes of input compared\n", static_cast<unsigned long long>(bytes));
}


// A file descriptor closed when it goes out of scope.
struct descriptor {
  int fd = -1;
  descriptor() = default;
  explicit descriptor(int value) : fd(value) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A temporary regular file holding bytes, its offset at 0.
int temporary_file(const std::string& bytes) {
  char name[] = "/tmp/jolly_differential_XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string file_contents(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  for (off_t at = 0; (got = ::pread(fd, chunk, sizeof chunk, at)) > 0; at += got) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// Through real descriptors: a regular file in, a regular file out. After the
// run, giving back the unread bytes must leave the input's offset exactly
// where the reference stopped consuming, so that whoever reads the file next
// starts there.
TEST(differential, regular_files_agree_and_keep_the_offset) {
  const std::uint64_t seed = setting("JOLLY_SEED", 0x6a6f6c6c79);
  for (std::uint64_t i = 0; i < 300; ++i) {
    random_bits random(jolly::testing::mix_seed(seed ^ 0x66696c65, i));
    input_generator generator(random.next());
    const std::string input = generator.make();
    const auto expected = jolly::reference::run(input);

    const descriptor in_file(temporary_file(input));
    const descriptor out_file(temporary_file(""));
    ASSERT_GE(in_file.fd, 0);
    ASSERT_GE(out_file.fd, 0);
    jolly::fd_source source(in_file.fd);
    jolly::fd_sink sink(out_file.fd);
    jolly::input_stream in(source, random.chance(50) ? jolly::tuning::input_buffer_size : 1 + random.below(64));
    const jolly::run_result result = jolly::run_cases(in, sink);
    jolly::give_back(in_file.fd, in.unread());

    const std::string row =
        "file input " + std::to_string(i) + " of JOLLY_SEED=" + std::to_string(seed) + ": " + jolly::testing::quoted(input);
    EXPECT_EQ(result.end, jolly::run_end::done) << row;
    EXPECT_EQ(file_contents(out_file.fd), expected.verdicts) << row;
    EXPECT_EQ(static_cast<std::uint64_t>(::lseek(in_file.fd, 0, SEEK_CUR)), expected.consumed) << row;
  }
}

// Through non-blocking pipes: the input pipe runs dry between the pieces a
// writer thread sends, the output pipe starts full, so reads and writes meet
// EAGAIN and must wait for the descriptor instead of failing.
TEST(differential, non_blocking_pipes_agree) {
  std::string input;
  for (int i = 0; i < 4000; ++i) input += i % 3 == 0 ? "3 1 2 4\n" : i % 3 == 1 ? "2 7 7 9\n" : "1 5\n";
  const auto expected = jolly::reference::run(input);

  int in_pipe[2];
  int out_pipe[2];
  ASSERT_EQ(::pipe(in_pipe), 0);
  ASSERT_EQ(::pipe(out_pipe), 0);
  const descriptor in_read(in_pipe[0]);
  descriptor in_write(in_pipe[1]);
  const descriptor out_read(out_pipe[0]);
  descriptor out_write(out_pipe[1]);
  ASSERT_EQ(::fcntl(in_read.fd, F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::fcntl(out_write.fd, F_SETFL, O_NONBLOCK), 0);

  // Fill the output pipe, so that the first verdict has to wait.
  std::size_t filler = 0;
  for (ssize_t put; (put = ::write(out_write.fd, "................", 16)) > 0;) filler += static_cast<std::size_t>(put);

  // Each piece is sent only once the pipe is empty again, so the stream keeps
  // finding it dry; the writer gives up once the run is over.
  std::atomic<bool> running{true};
  std::thread writer([&] {
    bool sending = true;
    for (std::size_t at = 0; sending && at < input.size(); at += 997) {
      const std::string_view piece = std::string_view(input).substr(at, 997);
      for (std::size_t sent = 0; sending && sent < piece.size();) {
        const ssize_t put = ::write(in_write.fd, piece.data() + sent, piece.size() - sent);
        sending = put > 0;
        if (sending) sent += static_cast<std::size_t>(put);
      }
      for (int queued = 1; running && ::ioctl(in_write.fd, FIONREAD, &queued) == 0 && queued > 0;)
        std::this_thread::yield();
      // A pause after the first pieces, so that the stream surely finds the
      // pipe dry and has to wait for it at least once.
      if (at < 3 * 997) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      sending = sending && running;
    }
    ::close(in_write.fd);  // the end of the input
    in_write.fd = -1;
  });
  std::string output;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t got; (got = ::read(out_read.fd, chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(got));
  });

  jolly::fd_source source(in_read.fd);
  jolly::fd_sink sink(out_write.fd);
  jolly::input_stream in(source, 64);
  const jolly::run_result result = jolly::run_cases(in, sink);
  running = false;
  writer.join();
  ::close(out_write.fd);  // lets the reader see the end of the output
  out_write.fd = -1;
  reader.join();

  EXPECT_EQ(result.end, jolly::run_end::done);
  ASSERT_GE(output.size(), filler);
  const std::string got = output.substr(filler);
  const auto first_difference = std::mismatch(got.begin(), got.end(), expected.verdicts.begin(), expected.verdicts.end());
  EXPECT_TRUE(got == expected.verdicts) << "got " << got.size() << " bytes of verdicts, expected "
                                        << expected.verdicts.size() << "; they part at byte "
                                        << (first_difference.first - got.begin());
}


// Waits for child to end, and stores its status; kills it and returns false
// if it has not ended within limit.
bool wait_within(pid_t child, std::chrono::milliseconds limit, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto pause = std::chrono::milliseconds(1); std::chrono::steady_clock::now() < deadline;
       pause = std::min(2 * pause, std::chrono::milliseconds(100))) {
    if (::waitpid(child, &status, WNOHANG) == child) return true;
    std::this_thread::sleep_for(pause);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

// The built program itself on generated inputs, its standard input a regular
// file whose open description it shares with this test: it must write the
// reference's verdicts, nothing on standard error, exit with status 0, and
// leave the shared offset just past the last byte it consumed.
TEST(differential, the_program_agrees_and_leaves_the_offset) {
  const std::uint64_t seed = setting("JOLLY_SEED", 0x6a6f6c6c79);
  for (std::uint64_t i = 0; i < 100; ++i) {
    random_bits random(jolly::testing::mix_seed(seed ^ 0x62696e, i));
    input_generator generator(random.next());
    const std::string input = generator.make();
    const auto expected = jolly::reference::run(input);
    const std::string row =
        "program input " + std::to_string(i) + " of JOLLY_SEED=" + std::to_string(seed) + ": " + jolly::testing::quoted(input);

    const descriptor in_file(temporary_file(input));
    const descriptor out_file(temporary_file(""));
    const descriptor err_file(temporary_file(""));
    ASSERT_TRUE(in_file.fd >= 0 && out_file.fd >= 0 && err_file.fd >= 0);
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    posix_spawn_file_actions_adddup2(&actions, in_file.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_file.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_file.fd, STDERR_FILENO);
    char program[] = JOLLY_BINARY;
    char* const argv[] = {program, nullptr};
    // No environment: the program reads none. Under a cross build's
    // emulator it gets the emulator's settings (QEMU_*) and the library path
    // that makes its loader take the target's C library.
    std::vector<char*> envp;
    for (char** setting = environ; *setting != nullptr; ++setting) {
      const std::string_view text(*setting);
      if (text.starts_with("QEMU_") || text.starts_with("LD_LIBRARY_PATH=")) envp.push_back(*setting);
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start " << program;
    int status = 0;
    ASSERT_TRUE(wait_within(child, std::chrono::seconds(JOLLY_CHILD_SECONDS), status))
        << "still running after " << JOLLY_CHILD_SECONDS << " s, killed\n" << row;

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row;
    EXPECT_EQ(file_contents(err_file.fd), "") << row;
    EXPECT_EQ(file_contents(out_file.fd), expected.verdicts) << row;
    EXPECT_EQ(static_cast<std::uint64_t>(::lseek(in_file.fd, 0, SEEK_CUR)), expected.consumed) << row;
  }
}

}  // namespace
