#include "input_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_source.h"

namespace jolly {
namespace {

using testing::bytes;
using testing::error;
using testing::scripted_source;

constexpr std::int32_t untouched = 777;

// What one read_int must yield: its value (nullopt: failed, target left
// untouched), the flags after it and the bytes consumed so far.
struct read_expect {
  std::optional<std::int32_t> value;
  bool at_end;
  std::uint64_t consumed;
};

struct extraction_row {
  const char* name;
  std::string input;
  std::vector<read_expect> reads;
};

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

const std::vector<extraction_row> extraction_rows = {
    {"empty input", "", {{std::nullopt, true, 0}}},
    {"white space only", " \t\n\v\f\r", {{std::nullopt, true, 6}}},
    {"every white-space byte before a number", " \t\n\v\f\r42 ", {{42, false, 8}, {std::nullopt, true, 9}}},
    {"number at the very end sets end of input", "42", {{42, true, 2}, {std::nullopt, true, 2}}},
    {"plus sign", "+7 ", {{7, false, 2}}},
    {"minus sign", "-7 ", {{-7, false, 2}}},
    {"minus zero", "-0 ", {{0, false, 2}}},
    {"sign alone at the end", "+", {{std::nullopt, true, 1}}},
    {"sign before white space", "- 5", {{std::nullopt, false, 1}, {std::nullopt, false, 1}}},
    {"double sign", "--5", {{std::nullopt, false, 1}}},
    {"largest value", "2147483647 ", {{int_max, false, 10}}},
    {"one past the largest", "2147483648 1", {{std::nullopt, false, 10}, {std::nullopt, false, 10}}},
    {"smallest value", "-2147483648 ", {{int_min, false, 11}}},
    {"one past the smallest", "-2147483649 ", {{std::nullopt, false, 11}}},
    {"far too many digits", "123456789012345678901234567890 ", {{std::nullopt, false, 30}}},
    {"leading zeros", "0000000000000000000000000042 ", {{42, false, 28}}},
    {"leading zeros on the largest value", "-0002147483648 ", {{int_min, false, 14}}},
    {"not a number, then no more reads", "x 5", {{std::nullopt, false, 0}, {std::nullopt, false, 0}}},
    {"digits stop at a letter", "12x", {{12, false, 2}, {std::nullopt, false, 2}}},
    {"digits stop at a point", "1.5", {{1, false, 1}, {std::nullopt, false, 1}}},
    {"NUL byte is not white space", std::string("\0 5", 3), {{std::nullopt, false, 0}}},
    {"NUL byte ends a number", std::string("12\0", 3), {{12, false, 2}}},
    {"several numbers", "3\t-5\r\n+6", {{3, false, 1}, {-5, false, 4}, {6, true, 8}}},
    {"high bytes are not white space", "\xa0" "5", {{std::nullopt, false, 0}}},
};

// Splits of the input into reads, and buffer sizes, under which every row
// must behave the same.
struct delivery {
  std::size_t max_read;
  std::size_t capacity;
};
const std::vector<delivery> deliveries = {
    {SIZE_MAX, 65536}, {1, 65536}, {2, 65536}, {3, 3}, {SIZE_MAX, 1}, {7, 5},
};

TEST(InputStream, ExtractionTable) {
  for (const auto& row : extraction_rows) {
    for (const auto& how : deliveries) {
      SCOPED_TRACE(std::string(row.name) + ", reads of " + std::to_string(how.max_read) +
                   " bytes into a buffer of " + std::to_string(how.capacity));
      scripted_source source({bytes(row.input)}, how.max_read);
      input_stream in(source, how.capacity);
      for (std::size_t i = 0; i < row.reads.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        const read_expect& want = row.reads[i];
        std::int32_t target = untouched;
        EXPECT_EQ(in.read_int(target), want.value.has_value());
        EXPECT_EQ(target, want.value.value_or(untouched));
        EXPECT_EQ(in.at_end(), want.at_end);
        EXPECT_EQ(in.failed(), !want.value.has_value());
        EXPECT_EQ(in.good(), want.value.has_value() && !want.at_end);
        EXPECT_FALSE(in.lost());
        EXPECT_EQ(in.consumed(), want.consumed);
      }
    }
  }
}

// parse_buffered_int from the position after a first number, 0: the value
// and the bytes it passes over, or a refusal (nullopt) of what read_int
// decides byte by byte. The stream stays where it was until consume_to,
// which leaves it where read_int would have.
TEST(InputStream, ParseBufferedIntTable) {
  struct row {
    const char* name;
    std::string rest;
    std::optional<std::int32_t> value;
    std::size_t length;
  };
  const row rows[] = {
      {"one digit", " 7 ", 7, 2},
      {"one digit after a minus sign", " -7 ", -7, 3},
      {"one digit after a plus sign, tab and line feed", "\t+7\n", 7, 3},
      {"one digit before a letter", " 7x", 7, 2},
      {"two digits", " 42 ", 42, 3},
      {"every white-space byte", " \t\n\v\f\r5 ", 5, 7},
      {"fifteen digits, leading zeros", " 000000000000042 ", 42, 16},
      {"largest value", " 2147483647 ", int_max, 11},
      {"smallest value", " -2147483648 ", int_min, 12},
      {"one past the largest", " 2147483648 ", std::nullopt, 0},
      {"sixteen digits", " 0000000000000001 ", std::nullopt, 0},
      {"one digit at the end of the bytes", " 7", std::nullopt, 0},
      {"digits at the end of the bytes", " 42", std::nullopt, 0},
      {"sign before white space", " - 4", std::nullopt, 0},
      {"not a number", " x", std::nullopt, 0},
      {"white space to the end", "   ", std::nullopt, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string input = "0" + r.rest;
    // A buffer that holds all of it, however the stream is tuned.
    scripted_source source({bytes(input)});
    input_stream in(source, 64);
    std::int32_t first = untouched;
    ASSERT_TRUE(in.read_int(first));
    const char* const at = in.position();
    std::int32_t target = untouched;
    const char* const after = in.parse_buffered_int(at, target);
    EXPECT_EQ(after != nullptr, r.value.has_value());
    EXPECT_EQ(target, r.value.value_or(untouched));
    EXPECT_EQ(in.position(), at);
    EXPECT_EQ(in.consumed(), 1u);
    if (after == nullptr) continue;
    EXPECT_EQ(static_cast<std::size_t>(after - at), r.length);
    in.consume_to(after);
    scripted_source same_source({bytes(input)});
    input_stream same(same_source, 64);
    std::int32_t again = untouched;
    ASSERT_TRUE(same.read_int(first) && same.read_int(again));
    EXPECT_EQ(again, target);
    EXPECT_EQ(in.consumed(), same.consumed());
    EXPECT_TRUE(in.good());
  }
}

// What one operation left: for a read, whether it succeeded and its value
// (0 when it failed); then the bytes consumed and the end and failure flags.
// Compared as their descriptions, which name every field.
struct outcome {
  bool read;
  std::int32_t value;
  std::uint64_t consumed;
  bool at_end, failed;
};

std::string describe(const outcome& o) {
  return (o.read ? "read " + std::to_string(o.value) : std::string("no number")) + ", consumed " +
         std::to_string(o.consumed) + (o.at_end ? ", at end" : "") + (o.failed ? ", failed" : "");
}

// The reference: the operations ops ('r' a read, 'd' a line discard) through
// std::istream in the classic locale, >> into a 32-bit integer and ignore
// through a line feed. Its white space is exactly blank, \t, \n, \v, \f
// and \r; a number is an optional sign and decimal digits, fitting 32 bits.
std::vector<outcome> istream_outcomes(const std::string& input, std::string_view ops) {
  std::istringstream reference(input);
  std::vector<outcome> outcomes;
  for (const char op : ops) {
    std::int32_t value = untouched;
    if (op == 'r') {
      reference >> value;
    } else {
      reference.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    const bool read = op == 'r' && !reference.fail();
    const std::ios::iostate flags = reference.rdstate();
    reference.clear();
    const auto consumed = static_cast<std::uint64_t>(reference.tellg());
    reference.setstate(flags);
    outcomes.push_back({read, read ? value : 0, consumed, reference.eof(), reference.fail()});
  }
  return outcomes;
}

std::vector<outcome> stream_outcomes(const std::string& input, std::string_view ops, const delivery& how) {
  scripted_source source({bytes(input)}, how.max_read);
  input_stream in(source, how.capacity);
  std::vector<outcome> outcomes;
  for (const char op : ops) {
    std::int32_t value = untouched;
    bool read = false;
    if (op == 'r') {
      read = in.read_int(value);
      if (!read && value != untouched) ADD_FAILURE() << "a failed read changed its target to " << value;
    } else {
      in.discard_line();
    }
    outcomes.push_back({read, read ? value : 0, in.consumed(), in.at_end(), in.failed()});
  }
  return outcomes;
}

// Every byte value, 0 to 255, where integer extraction classes bytes one at
// a time: before a number, right after its digits, after its sign, after
// white space at the end of the input, and in the rest of a line that a
// discard skips. Each must be read as std::istream reads it, by the buffered
// reader (whole reads into a large buffer) and the byte-by-byte one (reads
// and buffers so small that every number meets the buffer's end), and a
// batch from the same place must find the numbers those reads find.
TEST(InputStream, EveryByteValueIsReadAsStdIstreamReadsIt) {
  struct row {
    const char* name;
    std::string before, after;  // the input is before, the byte, after
    std::string_view ops;
  };
  const row rows[] = {
      {"before a number", "", "5 7\n", "rrr"},
      {"right after a number's digits", "2", "1 2\n", "rrrr"},
      {"after a number's digits, at the end", "9", "", "rr"},
      {"after a sign", "-", "3 4\n", "rrr"},
      {"after white space, at the end", "12 ", "", "rr"},
      {"in the rest of a line", "1 ", "5\n7 ", "rdr"},
  };
  for (const row& r : rows) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const std::string input = r.before + static_cast<char>(byte) + r.after;
      const std::vector<outcome> expected = istream_outcomes(input, r.ops);
      for (const delivery& how : deliveries) {
        const std::vector<outcome> got = stream_outcomes(input, r.ops, how);
        for (std::size_t i = 0; i < expected.size(); ++i) {
          EXPECT_EQ(describe(got[i]), describe(expected[i]))
              << r.name << ", byte " << byte << ", reads of " << how.max_read << " bytes into a buffer of "
              << how.capacity << ", operation " << i + 1 << " (" << r.ops[i] << ")";
        }
        // A batch at the start, and one after the first number: what it
        // finds, the reads find, and it consumes what they consume.
        for (const std::size_t skipped : {std::size_t{0}, std::size_t{1}}) {
          scripted_source source({bytes(input)}, how.max_read);
          input_stream batched(source, how.capacity);
          std::int32_t first = untouched;
          if (skipped == 1 && !batched.read_int(first)) continue;
          const std::size_t found = batched.peek_ints(tuning::batch_max, {0, 1});
          if (found == 0) continue;
          const std::vector<outcome> reads = istream_outcomes(input, std::string(skipped + found, 'r'));
          for (std::size_t i = 0; i < found; ++i) {
            const outcome& read = reads[skipped + i];
            EXPECT_TRUE(read.read && read.value == batched.batch().values[i])
                << r.name << ", byte " << byte << ", buffer " << how.capacity << ", after " << skipped
                << " numbers: the batch's number " << i << " is " << batched.batch().values[i]
                << ", std::istream: " << describe(read);
          }
          batched.take(found);
          EXPECT_EQ(batched.consumed(), reads.back().consumed) << r.name << ", byte " << byte;
        }
      }
    }
  }
}

TEST(InputStream, FailureIsSticky) {
  scripted_source source({bytes("x 1 2\n3\n")});
  input_stream in(source);
  std::int32_t target = untouched;
  EXPECT_FALSE(in.read_int(target));
  EXPECT_TRUE(in.failed());
  in.discard_line();
  EXPECT_EQ(in.consumed(), 0u) << "a discard on a failed stream consumes nothing";
  EXPECT_FALSE(in.read_int(target));
  EXPECT_EQ(target, untouched);
}

TEST(InputStream, EndOfInputAloneIsNotFailure) {
  scripted_source source({bytes("5")});
  input_stream in(source);
  std::int32_t target = untouched;
  ASSERT_TRUE(in.read_int(target));
  EXPECT_TRUE(in.at_end());
  EXPECT_FALSE(in.failed());
  EXPECT_FALSE(in.good());
  // Once not good, a discard only marks the failure.
  in.discard_line();
  EXPECT_TRUE(in.failed());
}

struct discard_row {
  const char* name;
  std::string input;
  std::size_t capacity;
  std::optional<std::int32_t> next;  // the read after the discard
  bool at_end_after_discard;
};

TEST(InputStream, DiscardTable) {
  const std::string long_line(1000, 'z');
  const std::vector<discard_row> rows = {
      {"rest of a line", "4 4 abc\n7\n", 65536, 7, false},
      {"only through the first line feed", "junk\n\n7\n", 65536, 7, false},
      {"a line feed at once", "\n7 ", 65536, 7, false},
      {"a line longer than the buffer", long_line + "\n7 ", 7, 7, false},
      {"a line feed right at a buffer boundary", "abcdefg\n7 ", 8, 7, false},
      {"a line feed right after a buffer boundary", "abcdefgh\n7 ", 8, 7, false},
      {"no line feed before the end", "abc 1 2", 65536, std::nullopt, true},
      {"nothing left", "", 65536, std::nullopt, true},
  };
  for (const auto& row : rows) {
    for (std::size_t max_read : {SIZE_MAX, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(row.name) + ", reads of " + std::to_string(max_read));
      scripted_source source({bytes(row.input)}, max_read);
      input_stream in(source, row.capacity);
      in.discard_line();
      EXPECT_EQ(in.at_end(), row.at_end_after_discard);
      EXPECT_FALSE(in.failed()) << "a discard itself never fails";
      std::int32_t target = untouched;
      EXPECT_EQ(in.read_int(target), row.next.has_value());
      EXPECT_EQ(target, row.next.value_or(untouched));
    }
  }
}

// Delivers a long run of one byte, then a tail, without holding it all.
class repeating_source final : public byte_source {
 public:
  repeating_source(char fill, std::uint64_t count, std::string tail)
      : fill_(fill), left_(count), tail_(std::move(tail)) {}
  ssize_t read_some(char* buf, std::size_t size) override {
    if (left_ > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
      std::memset(buf, fill_, take);
      left_ -= take;
      return static_cast<ssize_t>(take);
    }
    const std::size_t take = std::min(size, tail_.size());
    std::memcpy(buf, tail_.data(), take);
    tail_.erase(0, take);
    return static_cast<ssize_t>(take);
  }

 private:
  char fill_;
  std::uint64_t left_;
  std::string tail_;
};

TEST(InputStream, MillionsOfLeadingZerosInASmallBuffer) {
  repeating_source source('0', 5'000'000, "5 ");
  input_stream in(source, 4096);
  std::int32_t target = untouched;
  ASSERT_TRUE(in.read_int(target));
  EXPECT_EQ(target, 5);
  EXPECT_EQ(in.consumed(), 5'000'001u);
}

TEST(InputStream, MillionsOfDigitsOverflow) {
  repeating_source source('9', 5'000'000, " 5 ");
  input_stream in(source, 4096);
  std::int32_t target = untouched;
  EXPECT_FALSE(in.read_int(target));
  EXPECT_EQ(target, untouched);
  EXPECT_EQ(in.consumed(), 5'000'000u) << "every digit of the number is consumed";
}

TEST(InputStream, DiscardsARestOfLineOfHundredsOfMegabytes) {
  constexpr std::uint64_t length = 300'000'000;
  repeating_source source('a', length, "\n8 ");
  input_stream in(source);
  in.discard_line();
  std::int32_t target = untouched;
  ASSERT_TRUE(in.read_int(target));
  EXPECT_EQ(target, 8);
  EXPECT_EQ(in.consumed(), length + 2);
}

TEST(InputStream, RetriesInterruptedReads) {
  scripted_source source({error(EINTR), bytes("1"), error(EINTR), bytes("2 "), error(EINTR), error(EINTR),
                          bytes("-3")},
                         1);
  input_stream in(source);
  std::int32_t first = 0;
  std::int32_t second = 0;
  ASSERT_TRUE(in.read_int(first));
  ASSERT_TRUE(in.read_int(second));
  EXPECT_EQ(first, 12);
  EXPECT_EQ(second, -3);
  EXPECT_FALSE(in.lost());
}

TEST(InputStream, ReadsOnlyWhenItNeedsAByte) {
  // The read after "7\n" fails: the stream must not make it while a value is
  // judged, only when the next number is asked for.
  scripted_source source({bytes("1 7\n"), error(EIO)});
  input_stream in(source, 64);  // room for the whole read, however the default is tuned
  std::int32_t target = 0;
  ASSERT_TRUE(in.read_int(target));
  ASSERT_TRUE(in.read_int(target));
  EXPECT_EQ(source.calls(), 1);
  EXPECT_TRUE(in.good());
  EXPECT_FALSE(in.read_int(target));
  EXPECT_EQ(source.calls(), 2);
}

TEST(InputStream, NeverReadsAgainAfterTheEnd) {
  scripted_source source({bytes("5")});
  input_stream in(source);
  std::int32_t target = 0;
  ASSERT_TRUE(in.read_int(target));
  const int calls = source.calls();
  in.read_int(target);
  in.discard_line();
  EXPECT_EQ(source.calls(), calls);
}

TEST(InputStream, SourceFailureIsLoss) {
  struct row {
    const char* name;
    std::vector<testing::read_step> steps;
    std::optional<std::int32_t> first;  // the first read's result
    std::uint64_t consumed;
  };
  const std::vector<row> rows = {
      {"before any byte", {error(EIO)}, std::nullopt, 0},
      {"in white space", {bytes("  "), error(EISDIR)}, std::nullopt, 2},
      {"in the middle of a number", {bytes("12"), error(EIO)}, std::nullopt, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int code = r.steps.back().error;
    scripted_source source(r.steps);
    input_stream in(source);
    std::int32_t target = untouched;
    EXPECT_FALSE(in.read_int(target));
    EXPECT_EQ(target, untouched);
    EXPECT_TRUE(in.lost());
    EXPECT_TRUE(in.failed());
    EXPECT_FALSE(in.at_end());
    EXPECT_EQ(in.error(), code);
    EXPECT_EQ(in.consumed(), r.consumed);
    const int calls = source.calls();
    EXPECT_FALSE(in.read_int(target));
    EXPECT_EQ(source.calls(), calls) << "a broken source is not asked again";
  }
}

TEST(InputStream, DiscardMeetsSourceFailure) {
  scripted_source source({bytes("abc"), error(EIO)});
  input_stream in(source);
  in.discard_line();
  EXPECT_TRUE(in.lost());
  EXPECT_EQ(in.error(), EIO);
}

TEST(InputStream, UnreadCountsWhatIsBufferedButNotConsumed) {
  scripted_source source({bytes("4 x rest\n")});
  input_stream in(source, 64);  // room for the whole read, however the default is tuned
  std::int32_t target = 0;
  ASSERT_TRUE(in.read_int(target));
  EXPECT_FALSE(in.read_int(target));
  EXPECT_EQ(in.unread(), 7u);
  EXPECT_EQ(in.consumed(), 2u);
}

// The capacity is what the stream asks of its source at most: 0 stands for
// 1, and one above tuning::largest_buffer_size is a caller's fault, which a
// build that checks preconditions reports.
TEST(InputStream, CapacityIsWhatItAsksTheSourceFor) {
  struct asked_source final : byte_source {
    std::size_t largest = 0;
    std::size_t left = 300;
    ssize_t read_some(char* buf, std::size_t size) override {
      largest = std::max(largest, size);
      const std::size_t take = std::min(size, left);
      std::memset(buf, ' ', take);
      left -= take;
      return static_cast<ssize_t>(take);
    }
  };
  struct row {
    std::size_t capacity, asked;
  };
  for (const row r : {row{0, 1}, row{1, 1}, row{64, 64}, row{4096, 4096}}) {
    asked_source source;
    input_stream in(source, r.capacity);
    std::int32_t target = 0;
    EXPECT_FALSE(in.read_int(target));
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(source.largest, r.asked) << "capacity " << r.capacity;
  }
#if defined(JOLLY_CHECKS)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  asked_source source;
  EXPECT_DEATH(input_stream(source, tuning::largest_buffer_size + 1),
               "precondition failed: capacity <= tuning::largest_buffer_size");
#endif
}

}  // namespace
}  // namespace jolly
