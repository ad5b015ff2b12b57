// Every input of a few bounded families through the shipped case loop and
// through the reference model, compared as compare_runs compares them: a
// text protocol's faults sit mostly in short inputs, so these are not
// sampled but run to the last member. Each family is stated where it is
// made; a failure names the first input that fails, quoted as a C++ string
// literal, with the kernel and the feed it ran on, and stops its family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "block_scan.h"
#include "loop_comparison.h"
#include "tuning.h"

namespace {

using jolly::testing::compare_runs;
using jolly::testing::describe;
using jolly::testing::feed_config;
// jolly::testing::quoted is called by its full name: for a std::string,
// argument-dependent lookup would find std::quoted, which gtest's headers
// bring in, and prefer it, printing the bytes raw.

// The feeds each short input runs with: the whole input in one read, and one
// byte per read through a one-byte buffer, so that a refill cuts every token
// and every number goes to the byte-wise reader. Their cases are too short
// to reach a batch (a case reads tuning::values_before_batches values one at
// a time first) unless a tuning batches a case's first values, so they run
// on the kernel the processor runs.
const std::vector<feed_config>& short_feeds() {
  static const std::vector<feed_config> feeds = {
      {jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, 1, false},
      {1, 1, 1, 2, false},
  };
  return feeds;
}

// Calls visit with every sequence of 0 to longest indices below radix, the
// shorter first, each sequence in counting order. visit returns false to stop
// the walk; returns the number of sequences visited, or 0 if one stopped it.
template <typename Visit>
std::uint64_t each_sequence(std::size_t radix, std::size_t longest, Visit&& visit) {
  std::uint64_t visited = 0;
  std::vector<std::size_t> digits;
  for (std::size_t length = 0; length <= longest; ++length) {
    digits.assign(length, 0);
    for (;;) {
      ++visited;
      if (!visit(digits)) return 0;
      std::size_t at = 0;
      while (at < length && ++digits[at] == radix) digits[at++] = 0;
      if (at == length) break;
    }
  }
  return visited;
}

// Runs every input that make builds from a sequence of up to longest indices
// below radix, under every feed in feeds, and prints how many there were; the
// first input to fail is reported and ends the family.
template <typename Make>
void run_family(const char* family, std::size_t radix, std::size_t longest, const std::vector<feed_config>& feeds,
                Make&& make) {
  std::string input;
  std::uint64_t inputs = 0;
  for (const feed_config& feed : feeds) {
    inputs = each_sequence(radix, longest, [&](const std::vector<std::size_t>& sequence) {
      input.clear();
      make(sequence, input);
      const std::string problem = compare_runs(input, feed);
      if (problem.empty()) return true;
      ADD_FAILURE() << family << ": " << problem << "\ninput: " << jolly::testing::quoted(input) << "\n"
                    << jolly::current_scan_kernel().name << " scan, " << describe(feed);
      return false;
    });
    if (inputs == 0) return;
  }
  std::printf("%s: %llu inputs, each through %zu feeds\n", family, static_cast<unsigned long long>(inputs),
              feeds.size());
}

// The six white-space bytes, then nothing: a separator that glues its word
// to the next one, or that ends the input right after the word.
const std::vector<std::string>& separators() {
  static const std::vector<std::string> list = {" ", "\t", "\n", "\v", "\f", "\r", ""};
  return list;
}

// Every sequence of up to tokens_long pieces, each a word and then a
// separator. The words: the counts 0 to 3 (which are also values that pass
// and fail a case: 2 1 2 is jolly, 2 1 1 and 2 0 2 are not); the 32-bit
// limits and one past each, as counts and as values whose difference
// overflows 32 bits; a lone sign, which a blank or another word may follow;
// a letter; 0x0E, the byte after the white space \t to \r; NUL, the byte at
// the end of the stream's buffer; and no word at all, so that white space
// runs, leads the input or stands alone. The separators are each white-space
// byte and none: a word glued to the next one (a count to a letter, digits to
// a sign, a sign to digits) or ending the input, which a line feed, or any
// other separator, ends otherwise. Three pieces reach a count with both of
// its values; every rule of the reader and of the case loop on them is met
// by some sequence: counts below 2, a count whose digits reach the end of
// the input, a count that is not read, a value that fails to read, a
// difference that rules a case out and the discard of its line to the line
// feed or the end of the input.
constexpr std::size_t tokens_long = 3;

const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "0", "1", "2", "3", "2147483647", "2147483648", "-2147483648", "-2147483649",
      "-", "+", "x", "\x0e", std::string(1, '\0'), ""};
  return list;
}

TEST(exhaustive, every_short_token_sequence) {
  const std::size_t pieces = words().size() * separators().size();
  run_family("token sequences", pieces, tokens_long, short_feeds(),
             [](const std::vector<std::size_t>& sequence, std::string& input) {
               for (const std::size_t piece : sequence) {
                 input += words()[piece / separators().size()];
                 input += separators()[piece % separators().size()];
               }
             });
}

// Every sequence of up to cases_long pieces over fewer words: the counts and
// values 1 to 3, a lone sign (with the next word glued to it, a negative
// number), a letter; then a blank, a line feed or nothing. Five pieces reach
// a case of three values with both of its differences (3 2 3 1 is jolly,
// 3 1 2 3 repeats a difference, 3 -1 2 has one too large), and two cases one
// after the other: the discard of a failing case's line, and the verdict of
// each case written before the next count is read.
constexpr std::size_t cases_long = 5;

TEST(exhaustive, every_short_case_stream) {
  static const std::vector<std::string> few_words = {"1", "2", "3", "-", "x"};
  static const std::vector<std::string> few_separators = {" ", "\n", ""};
  const std::size_t pieces = few_words.size() * few_separators.size();
  run_family("case streams", pieces, cases_long, short_feeds(),
             [](const std::vector<std::size_t>& sequence, std::string& input) {
               for (const std::size_t piece : sequence) {
                 input += few_words[piece / few_separators.size()];
                 input += few_separators[piece % few_separators.size()];
               }
             });
}

// Every string of up to bytes_long bytes over these bytes: two digits (2 1 2
// is a case of five bytes), both signs, each white-space byte, a letter, the
// bytes next to the white space and to the digits ('\b', 0x0E, '/', ':'),
// NUL, and high bytes whose sign a char may carry: 0x85 and 0xA0, white space
// in some code pages, and 0xFF.
constexpr std::size_t bytes_long = 5;

TEST(exhaustive, every_short_byte_string) {
  static const std::string alphabet("12-+ \t\n\v\f\rx\b\x0e/:\0\x85\xa0\xff", 19);
  run_family("byte strings", alphabet.size(), bytes_long, short_feeds(),
             [](const std::vector<std::size_t>& sequence, std::string& input) {
               for (const std::size_t byte : sequence) input += alphabet[byte];
             });
}

// The values of a jolly case of n values from start on, their differences
// n - 1, n - 2, ..., 1 with alternating signs, so that they stay within start
// to start + n - 1.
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

// A value spelt with zeros after its sign, so that its digits number at
// least digits.
std::string padded(std::int64_t value, std::size_t digits) {
  const std::string magnitude = std::to_string(value < 0 ? -value : value);
  const std::size_t zeros = digits > magnitude.size() ? digits - magnitude.size() : 0;
  std::string text(value < 0 ? "-" : "");
  return text.append(zeros, '0').append(magnitude);
}

// Short inputs never reach the block scanner: a case reads its first values
// one at a time (tuning::values_before_batches). Here the same kinds of token
// reach it, and the reader's path that takes a batch's leftovers. The case is
// a jolly one of batched_case_length values of both signs: those read one at
// a time, a first batch, a second one and fewer than smallest_batch values
// after it, which are read one at a time again; then a line with a case of
// count 1 and one with a jolly case, which a batch may reach into and which
// must be read as cases. At every value of it after the first, on every kernel that the
// processor runs, each plant takes the place of that value, of the blank
// before it and of the byte after it (a blank, or the line feed after the
// last value). A plant is a separator, a word and a separator: the
// separators are each white-space byte and none (the word glued to the value
// before or after it); the words are the value that stood there (so that
// the case stays jolly: white space of every kind and its runs around a
// value), that value after a '+' (a sign glued to the sign of a negative
// one), spelt with zeros to scan_refused_digits - 1 and to
// scan_refused_digits digits (the longest a batch may convert and the
// shortest it must leave to the byte-wise reader), no word (the value dropped,
// the white space around it a run), a lone sign of each kind, a letter, NUL,
// 0x0E, 0xFF and the 32-bit limits and one past each. Feeds: the whole input
// in one buffer, and a buffer of batch_feed_capacity bytes, a few numbers,
// refilled whole: the plants at successive values start at other and other
// offsets from a refill (the test prints how many of the capacity's it
// met), so that refills cut them and the numbers around them, and batches
// stop short at the end of the buffer.
constexpr std::int64_t longest_batched_case = 160;
constexpr std::size_t batch_feed_capacity = 29;

std::int64_t batched_case_length() {
  using namespace jolly::tuning;
  const auto second_batch = static_cast<std::int64_t>(std::min(2 * first_batch, batch_max));
  // A tuning of long batches gets its first batch and a second cut short.
  return std::min(longest_batched_case, 1 + values_before_batches + static_cast<std::int64_t>(first_batch) +
                                            second_batch + smallest_batch - 1);
}

TEST(exhaustive, every_plant_at_every_value_of_a_batched_case) {
  const std::int64_t n = batched_case_length();
  const std::vector<std::int64_t> values = jolly_values(n, -(n / 2));
  std::vector<std::string> spelt;
  for (const std::int64_t v : values) spelt.push_back(std::to_string(v));
  const std::string tail = "1 9\n2 5 6\n";
  const std::vector<feed_config> feeds = {
      {jolly::tuning::input_buffer_size, SIZE_MAX, SIZE_MAX, 1, false},
      {batch_feed_capacity, SIZE_MAX, SIZE_MAX, 2, false},
  };
  // The words of a plant at value i, as functions of its value.
  using word_of = std::string (*)(std::int64_t);
  const std::vector<word_of> plant_words = {
      [](std::int64_t v) { return std::to_string(v); },
      [](std::int64_t v) { return std::string("+").append(std::to_string(v)); },
      [](std::int64_t v) { return padded(v, jolly::tuning::scan_refused_digits - 1); },
      [](std::int64_t v) { return padded(v, jolly::tuning::scan_refused_digits); },
      [](std::int64_t) { return std::string(); },
      [](std::int64_t) { return std::string("-"); },
      [](std::int64_t) { return std::string("+"); },
      [](std::int64_t) { return std::string("x"); },
      [](std::int64_t) { return std::string(1, '\0'); },
      [](std::int64_t) { return std::string("\x0e"); },
      [](std::int64_t) { return std::string("\xff"); },
      [](std::int64_t) { return std::string("2147483647"); },
      [](std::int64_t) { return std::string("2147483648"); },
      [](std::int64_t) { return std::string("-2147483648"); },
      [](std::int64_t) { return std::string("-2147483649"); },
  };
  const std::size_t seps = separators().size();
  const std::size_t plants = seps * plant_words.size() * seps;
  std::string input;
  std::vector<bool> offsets_met(batch_feed_capacity);
  for (const jolly::scan_kernel* kernel : jolly::testing::runnable_kernels()) {
    const jolly::testing::scoped_kernel use(*kernel);
    for (const feed_config& feed : feeds) {
      for (std::size_t at = 1; at < values.size(); ++at) {
        std::string before = std::to_string(n);
        for (std::size_t i = 0; i < at; ++i) before += ' ' + spelt[i];
        std::string after;
        for (std::size_t i = at + 1; i < values.size(); ++i) after += (i == at + 1 ? "" : " ") + spelt[i];
        after += (at + 1 < values.size() ? "\n" : "") + tail;
        offsets_met[before.size() % batch_feed_capacity] = true;
        for (std::size_t plant = 0; plant < plants; ++plant) {
          const std::string& left = separators()[plant / seps / plant_words.size()];
          const std::string word = plant_words[plant / seps % plant_words.size()](values[at]);
          const std::string& right = separators()[plant % seps];
          input = before + left + word + right + after;
          const std::string problem = compare_runs(input, feed);
          ASSERT_EQ(problem, "") << "plant " << jolly::testing::quoted(left + word + right) << " in place of value "
                                 << at << " of a case of " << n << "\ninput: " << jolly::testing::quoted(input) << "\n"
                                 << kernel->name << " scan, " << describe(feed);
        }
      }
    }
  }
  std::printf("batched case of %lld values: %zu plants at each of its %lld values after the first, %zu kernels, "
              "%zu feeds; the plants start at %zu of the %zu offsets from a refill of the small buffer\n",
              static_cast<long long>(n), plants, static_cast<long long>(n - 1),
              jolly::testing::runnable_kernels().size(), feeds.size(),
              static_cast<std::size_t>(std::count(offsets_met.begin(), offsets_met.end(), true)), batch_feed_capacity);
}

}  // namespace
