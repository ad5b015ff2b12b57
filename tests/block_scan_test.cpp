// The batch extraction of the input stream (peek_ints and take over the block
// scanner) held to integer extraction one number at a time: on the same bytes
// both must yield the same numbers, consume the same bytes and leave the same
// flags, whatever the way of classing bytes, the buffer size, the read sizes,
// where the numbers fall in a block, and how many of a batch are taken.
#include "block_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "digits.h"
#include "input_stream.h"
#include "loop_comparison.h"
#include "scripted_source.h"
#if defined(__x86_64__) && !defined(JOLLY_EMULATE_KERNELS)
#include "x86_intrinsics.h"
#endif

namespace jolly {
namespace {

using testing::bytes;
using testing::random_bits;
using testing::runnable_kernels;
using testing::scoped_kernel;
using testing::scripted_source;

struct state {
  std::uint64_t consumed;
  bool good, failed, at_end;
  bool operator==(const state&) const = default;
};

state state_of(const input_stream& in) { return {in.consumed(), in.good(), in.failed(), in.at_end()}; }

// What a scan must hand out beside the found values of a batch: each one's
// offset (its difference, in 64 bits, from the one before it, or from
// link.previous, less one; 0 less one is 2^32 - 1) and whether any of them
// is link.top or more. Empty when all is as it must be.
std::string offsets_error(const scanned_batch& batch, std::size_t found, batch_link link) {
  bool outside = false;
  std::int64_t before = link.previous;
  for (std::size_t i = 0; i < found; ++i) {
    const std::int64_t step = batch.values[i] - before;
    const auto expected = static_cast<std::uint32_t>((step < 0 ? -step : step) - 1);
    if (batch.offsets[i] != expected)
      return "offset " + std::to_string(i) + " is " + std::to_string(batch.offsets[i]) + ", not " +
             std::to_string(expected);
    outside |= expected >= link.top;
    before = batch.values[i];
  }
  if (found > 0 && batch.outside != outside)
    return std::string("the batch is said ") + (batch.outside ? "" : "not ") + "to have an offset of " +
           std::to_string(link.top) + " or more";
  return {};
}

// text as scan_numbers reads it from a stream's buffer: after a byte
// (before), and with scan_reads_past_limit readable bytes past its end, blanks
// that no kernel may take for numbers.
std::string scan_buffer(const std::string& text, char before = ' ') {
  return before + text + std::string(scan_reads_past_limit, ' ');
}

// A link to test a batch against: now the value that a case would have
// before the batch, now the extremes, and tops from 1 to 2^32 - 1.
batch_link random_link(std::int32_t last, random_bits& random) {
  static const std::int32_t previous[] = {0, 1, -1, INT32_MAX, INT32_MIN, 1000000};
  static const std::uint32_t tops[] = {1, 2, 16, 512, 100000, UINT32_MAX};
  return {random.chance(2) ? last : previous[random.below(6)],
          random.chance(3) ? static_cast<std::uint32_t>(1 + random.below(UINT32_MAX)) : tops[random.below(6)]};
}

// Reads input to its end both ways and compares after every number. The
// batched stream asks for batches of random size and takes a random part of
// each, as a case that fails part-way would; when a batch finds nothing it
// reads one number as the case loop does.
std::string compare_batched(const std::string& input, std::size_t capacity, std::size_t max_read, random_bits& random) {
  scripted_source plain_source({bytes(input)}, max_read);
  scripted_source batched_source({bytes(input)}, max_read);
  input_stream plain(plain_source, capacity);
  input_stream batched(batched_source, capacity);
  std::int32_t last = 0;
  for (std::size_t step = 0; plain.good() || batched.good(); ++step) {
    const std::string where = "step " + std::to_string(step) + ": ";
    const batch_link link = random_link(last, random);
    const std::size_t found = batched.peek_ints(1 + random.below(tuning::batch_max + 10), link);
    if (found > 0) {
      const scanned_batch& batch = batched.batch();
      const std::size_t take = 1 + random.below(found);
      for (std::size_t i = 0; i < take; ++i) {
        std::int32_t value = 0;
        if (!plain.read_int(value)) return where + "the batch found a number where extraction fails";
        if (value != batch.values[i])
          return where + "number " + std::to_string(i) + " of the batch is " + std::to_string(batch.values[i]) +
                 ", not " + std::to_string(value);
      }
      if (const std::string error = offsets_error(batch, found, link); !error.empty()) return where + error;
      last = batch.values[take - 1];
      batched.take(take);
    } else {
      std::int32_t from_plain = 1, from_batched = 2;
      const bool plain_read = plain.read_int(from_plain);
      if (batched.read_int(from_batched) != plain_read || (plain_read && from_plain != from_batched))
        return where + "a single read differs";
    }
    if (!(state_of(plain) == state_of(batched)))
      return where + "the streams stand apart: consumed " + std::to_string(plain.consumed()) + " and " +
             std::to_string(batched.consumed());
  }
  return {};
}

// Inputs that put every kind of number and stop at every place of a block.
std::vector<std::string> fixed_inputs() {
  std::vector<std::string> inputs = {
      "1 2 3 4 5 6 7 8 9 10\n",
      "-1 +2 -0 +0 -2147483648 2147483647 2147483648 -2147483649 5\n",
      "12345678 123456789 1234567890 00000000000000042 000000000000000001 7\n",
      "3-4+5 6--7 8+-9 - 5 + 6 7\n",
      "1 2 x 3 4\n",
      std::string("1 2 \0 3 4\n", 10),
      "1\t2\v3\f4\r5\n6  \t 7\xff 8\n",
      "5 6 7 8-",
      "5 6 7 88",
      "99999999999999999999 1 2\n",
  };
  // A number straddling a block boundary at every offset, after a run of
  // blanks, signed and not, up to 16 digits.
  for (std::size_t pad = 0; pad < 70; ++pad) {
    for (const char* number : {"7", "-12345", "+1234567", "12345678", "-123456789012", "1234567890123456"}) {
      inputs.push_back(std::string(pad, ' ') + number + " 1 -2 3\n");
    }
  }
  return inputs;
}

// Random token streams: short and long numbers, signs, leading zeros, every
// white-space byte, now and then a byte that is not part of a number.
std::string random_tokens(random_bits& random) {
  static const char* const spaces[] = {" ", " ", " ", "\n", "\t", "  ", "\r\n", "\v", "\f"};
  static const char* const odd[] = {"x", "-", "+", "--1", "+-2", "\0", "1.5", "\x80", "99999999999"};
  std::string text;
  for (std::uint64_t i = 0, count = random.below(400); i < count; ++i) {
    if (random.chance(2)) {
      text += odd[random.below(9)];
    } else {
      if (random.chance(40)) text += random.chance(80) ? '-' : '+';
      if (random.chance(5)) text.append(1 + random.below(12), '0');
      text += std::to_string(random.below(random.chance(20) ? 3000000000u : 10000000u));
    }
    text += random.chance(95) ? spaces[random.below(9)] : "";
  }
  return text;
}

TEST(BlockScan, BatchesAgreeWithOneNumberAtATime) {
  random_bits random(20261222);
  std::vector<std::string> inputs = fixed_inputs();
  for (int i = 0; i < 300; ++i) inputs.push_back(random_tokens(random));
  struct feed {
    std::size_t capacity, max_read;
  };
  const feed feeds[] = {{65536, SIZE_MAX}, {64, SIZE_MAX}, {100, 37}, {7, 3}, {1, 1}, {200, 1}};
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (const feed& f : feeds) {
        EXPECT_EQ(compare_batched(inputs[i], f.capacity, f.max_read, random), "")
            << kernel->name << ", buffer " << f.capacity << ", reads of " << f.max_read
            << ", input: " << testing::quoted(inputs[i]);
      }
    }
  }
}

// Numbers of 1 to 20 digits, unsigned and with either sign, and the 32-bit
// limits and one past them, at every offset of two blocks (so that each one
// begins in a block and ends in it or in the next, the first of a batch or
// after others) and of the buffer (cut there by a read): each kernel must
// find what extraction finds, stop where it stops, and consume what it does.
TEST(BlockScan, NumbersOfEveryLengthAtEveryOffset) {
  std::vector<std::string> numbers;
  const std::string digits = "98765432109876543210";
  for (std::size_t length = 1; length <= 20; ++length) {
    for (const char* sign : {"", "-", "+"}) numbers.push_back(sign + digits.substr(20 - length));
  }
  for (const char* limit : {"2147483647", "2147483648", "-2147483648", "-2147483649", "+2147483647",
                            "0002147483647", "-0002147483648", "4294967295", "4294967296", "-4294967296"}) {
    numbers.push_back(limit);
  }
  random_bits random(20261224);
  struct feed {
    std::size_t capacity, max_read;
  };
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const std::string& number : numbers) {
      for (std::size_t offset = 0; offset < 130; ++offset) {
        // Blanks before it, or numbers of one and two digits, so that it is
        // the first of its block or comes after others.
        std::string lead(offset, ' ');
        for (std::size_t i = 0; i + 1 < offset; i += 3) lead.replace(i, 2, i % 2 == 0 ? "7 " : "-3");
        const std::string input = lead + number + " 12 -3 " + number + "\n4\n";
        for (const feed f : {feed{65536, SIZE_MAX}, feed{offset + 1 + random.below(24), SIZE_MAX}}) {
          ASSERT_EQ(compare_batched(input, f.capacity, f.max_read, random), "")
              << kernel->name << ", buffer " << f.capacity << ", input: " << testing::quoted(input);
        }
      }
    }
  }
}

// Signs and the bytes after them at every place of two blocks, a block of
// digits, blanks, line feeds and minus signs alone beside one with another
// white-space byte: each sign that a digit follows starts a number, any other
// stops the batch, wherever the sign and its digit fall, in the same block or
// either side of a block's end.
TEST(BlockScan, SignsAtEveryPlaceOfABlock) {
  struct row {
    const char* name;
    const char* text;
  };
  const row rows[] = {
      {"minus before a digit", "-7 8\n"},
      {"plus before a digit", "+7 8\n"},
      {"minus after a digit", "7-8 9\n"},
      {"minus before a blank", "- 7 8\n"},
      {"minus before a line feed", "-\n7 8\n"},
      {"two minus signs", "--7 8\n"},
      {"minus before plus", "-+7 8\n"},
      {"minus at the end", "7 -"},
      {"minus before a tab", "-\t7 8\n"},
      {"minus after a tab", "\t-7 8\n"},
      {"minus after a carriage return", "\r\n-7 -8\n"},
  };
  random_bits random(20270104);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      for (std::size_t offset = 0; offset < 130; ++offset) {
        std::string lead(offset, ' ');
        for (std::size_t i = 0; i + 1 < offset; i += 3) lead.replace(i, 2, i % 2 == 0 ? "-1" : "2\n");
        const std::string input = lead + r.text;
        ASSERT_EQ(compare_batched(input, 65536, SIZE_MAX, random), "")
            << kernel->name << ", " << r.name << " after " << offset << " bytes: " << testing::quoted(input);
      }
    }
  }
}

// Calls check(text, word, value) for runs of one to longest digits, each
// digit value at each place, between nines and between zeros: word holds the
// digits' values with the last in byte end - 1, the first below it in the
// lower bytes, and no other bits.
template <class F>
void for_each_digit_run(std::size_t longest, std::size_t end, F check) {
  for (std::size_t length = 1; length <= longest; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (const char around : {'0', '9'}) {
        for (char digit = '0'; digit <= '9'; ++digit) {
          std::string text(length, around);
          text[place] = digit;
          std::uint64_t word = 0;
          std::uint32_t value = 0;
          for (std::size_t i = 0; i < length; ++i) {
            word |= static_cast<std::uint64_t>(text[i] - '0') << 8 * (end - length + i);
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
          }
          check(text, word, value);
        }
      }
    }
  }
}

// top_digits_value, which the portable kernel and the input stream convert
// by, against the digits read one by one: one to eight digits, each digit
// value at each place, between nines and between zeros.
TEST(BlockScan, TopDigitsValueReadsTheDigitsAtTheTopOfAWord) {
  for_each_digit_run(8, 8, [](const std::string& text, std::uint64_t word, std::uint32_t value) {
    ASSERT_EQ(detail::top_digits_value(word), value) << text;
  });
}

// The word tests that class a usual block eight bytes at a time where the
// compiler has no vector unit, against a byte-by-byte reading: every byte
// value at every place of a word, the other bytes all of one value (those
// beside the tests' edges) or random, and the high bits they give gathered
// into a byte's mask.
TEST(BlockScan, WordTestsHoldForEveryByteAtEveryPlace) {
  struct row {
    const char* name;
    std::uint64_t (*test)(std::uint64_t);
    bool (*holds)(unsigned char);
  };
  const row rows[] = {
      {"digit_bytes", [](std::uint64_t w) { return detail::digit_bytes(w); },
       [](unsigned char b) { return b >= '0' && b <= '9'; }},
      {"bytes_of blank", [](std::uint64_t w) { return detail::bytes_of(w, ' '); },
       [](unsigned char b) { return b == ' '; }},
      {"bytes_of line feed", [](std::uint64_t w) { return detail::bytes_of(w, '\n'); },
       [](unsigned char b) { return b == '\n'; }},
      {"bytes_of minus", [](std::uint64_t w) { return detail::bytes_of(w, '-'); },
       [](unsigned char b) { return b == '-'; }},
  };
  const unsigned fillers[] = {0x00, 0x09, 0x0a, 0x20, 0x2d, 0x2f, 0x30, 0x39, 0x3a, 0x7f, 0x80, 0xad, 0xb0, 0xff};
  random_bits random(20270104);
  for (const row& r : rows) {
    for (unsigned place = 0; place < 8; ++place) {
      for (unsigned byte = 0; byte < 256; ++byte) {
        for (std::size_t trial = 0; trial < std::size(fillers) + 4; ++trial) {
          std::uint64_t word = trial < std::size(fillers) ? detail::repeated(static_cast<std::uint8_t>(fillers[trial]))
                                                          : random.next();
          word = (word & ~(std::uint64_t{0xff} << 8 * place)) | std::uint64_t{byte} << 8 * place;
          std::uint64_t highs = 0, bits = 0;
          for (unsigned i = 0; i < 8; ++i) {
            if (r.holds(static_cast<unsigned char>(word >> 8 * i))) {
              highs |= std::uint64_t{0x80} << 8 * i;
              bits |= std::uint64_t{1} << i;
            }
          }
          ASSERT_EQ(r.test(word), highs) << r.name << std::hex << " of 0x" << word;
          ASSERT_EQ(detail::bits_of_word(highs), bits) << std::hex << "0x" << highs;
        }
      }
    }
  }
}

// The counts of trailing zeros that the portable kernel makes by a
// multiplication where the target has no instruction for them, against
// std::countr_zero: every single bit, and that bit under every mix of bits
// above it; and the shift that moves a number's digits to the top of its
// word, for every length, whatever the bytes after its first mark.
TEST(BlockScan, ZeroCountsByMultiplicationAgreeWithCountrZero) {
  random_bits random(20270104);
  for (unsigned bit = 0; bit < 64; ++bit) {
    for (int trial = 0; trial < 100; ++trial) {
      const std::uint64_t m = (trial == 0 ? 0 : random.next() << bit) | std::uint64_t{1} << bit;
      ASSERT_EQ(detail::lowest_bit_index(m), static_cast<unsigned>(std::countr_zero(m))) << std::hex << "0x" << m;
    }
  }
  for (unsigned length = 1; length <= 7; ++length) {
    for (int trial = 0; trial < 100; ++trial) {
      // The marks non_digit_marks gives: the first at bit 8 length + 7, any
      // in the bytes after it.
      const std::uint64_t after =
          trial == 0 || length == 7 ? 0 : (random.next() & detail::repeated(0x80)) << 8 * (length + 1);
      const std::uint64_t marks = std::uint64_t{0x80} << 8 * length | after;
      ASSERT_EQ(detail::top_shift(marks), 64 - 8 * length) << std::hex << "0x" << marks;
    }
  }
}

// Every batch size from one to past the largest, each taken whole, over a
// long run of numbers of every length: batches end at every position of a
// block and of a batch.
TEST(BlockScan, BatchesOfEverySize) {
  random_bits random(7);
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    if (random.chance(30)) input += '-';
    input += std::to_string(static_cast<std::int64_t>(random.below(2000000000)) >> random.below(31));
    input += random.chance(8) ? "\n" : " ";
  }
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (std::size_t size = 1; size <= tuning::batch_max + 2; ++size) {
      scripted_source plain_source({bytes(input)}, SIZE_MAX);
      scripted_source batched_source({bytes(input)}, SIZE_MAX);
      input_stream plain(plain_source), batched(batched_source);
      for (std::size_t taken = 0; batched.good();) {
        const batch_link link{static_cast<std::int32_t>(taken) - 5, static_cast<std::uint32_t>(1 + taken % 5000)};
        const std::size_t found = batched.peek_ints(size, link);
        ASSERT_LE(found, size);
        if (found == 0) {
          std::int32_t a = 0, b = 0;
          ASSERT_EQ(plain.read_int(a), batched.read_int(b));
          ASSERT_EQ(a, b);
          continue;
        }
        for (std::size_t i = 0; i < found; ++i, ++taken) {
          std::int32_t value = 0;
          ASSERT_TRUE(plain.read_int(value));
          ASSERT_EQ(batched.batch().values[i], value)
              << kernel->name << ", batches of " << size << ", number " << taken;
        }
        ASSERT_EQ(offsets_error(batched.batch(), found, link), "") << kernel->name << ", batches of " << size;
        batched.take(found);
        ASSERT_EQ(batched.consumed(), plain.consumed()) << kernel->name << ", batches of " << size;
      }
    }
  }
}

// scan_numbers itself: every kernel finds every number before the first that
// extraction must decide byte by byte, and stops exactly there. Stopping
// sooner would still give the right verdicts, the byte-wise reader taking
// over, only slower: the tests above cannot see it.
TEST(BlockScan, FindsEveryNumberBeforeTheFirstItMustLeave) {
  struct row {
    std::string text;
    std::vector<std::int32_t> values;
  };
  const std::string near_end(58, ' ');  // numbers that run into the next block
  // The digits of value after leading zeros, length digits in all: the
  // longest a batch takes, scan_refused_digits - 1, and the shortest it
  // leaves by its length alone.
  const auto zero_padded = [](std::size_t length, const std::string& value) {
    return std::string(length - value.size(), '0') + value;
  };
  const std::size_t longest = scan_refused_digits - 1;
  // Numbers of ten digits, which a batch takes unless it is tuned to leave
  // them by their length.
  const bool ten_digits = scan_refused_digits > 10;
  using values = std::vector<std::int32_t>;
  // As many numbers as a batch takes, each alone in its block of 64 bytes:
  // a block of starts for every number, up to the last that number_starts
  // holds.
  std::string one_a_block;
  values one_a_block_values;
  for (std::size_t i = 0; i < tuning::batch_max; ++i) {
    const std::string number = std::to_string(i % 1000);
    one_a_block += number + std::string(64 - number.size(), ' ');
    one_a_block_values.push_back(static_cast<std::int32_t>(i % 1000));
  }
  const row rows[] = {
      {"1 22 333 4444 55555 666666 7777777 88888888 999999999 ",
       scan_refused_digits > 9 ? values{1, 22, 333, 4444, 55555, 666666, 7777777, 88888888, 999999999}
                               : values{1, 22, 333, 4444, 55555, 666666, 7777777, 88888888}},
      {"-2147483648 -2147483647 2147483647 +2147483647 -0 ",
       ten_digits ? values{-2147483647 - 1, -2147483647, 2147483647, 2147483647, 0} : values{}},
      {"-21474836 -99999999 21474836 +99999999 -0 ", {-21474836, -99999999, 21474836, 99999999, 0}},
      {"1 2147483648 3 ", {1}},
      {"1 -2147483649 3 ", {1}},
      {"1 00000002147483647 3 ", {1}},
      {zero_padded(longest, "42") + " -" + zero_padded(longest, "7") + " 1 ", {42, -7, 1}},
      {"5 " + zero_padded(scan_refused_digits, "42") + " 1 ", {5}},
      {"1 2 x 3 ", {1, 2}},
      {"1 - 2 ", {1}},
      {near_end + "-2147483648 7 ", ten_digits ? values{-2147483647 - 1, 7} : values{}},
      {near_end + "-21474836 7 ", {-21474836, 7}},
      {near_end + zero_padded(longest, "42") + " 7 ", {42, 7}},
      {near_end + zero_padded(scan_refused_digits, "42") + " 7 ", {}},
      // Every white-space byte between numbers.
      {"1\t2\n3\v4\f5\r6 7 ", {1, 2, 3, 4, 5, 6, 7}},
      // Digits end at the bytes just outside '0' to '9' ('/' and ':'),
      // which end the batch after the number they follow.
      {"1 23: 4 ", {1, 23}},
      {"5 67/ 8 ", {5, 67}},
      // A sign in a block's last byte, its digit in the next block's first.
      {std::string(63, ' ') + "-5 7 ", {-5, 7}},
      {std::string(62, ' ') + "3+5 7 ", {3, 5, 7}},
      {one_a_block + "7 ", one_a_block_values},
  };
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      // After a blank, and after the last digit of a number read before, as
      // a batch after values read one at a time is: a blank then stands at
      // first.
      for (const auto& [before, text] : {std::pair<char, std::string>{' ', r.text}, {'3', ' ' + r.text}}) {
        const std::string buffer = scan_buffer(text, before);
        const char* const first = buffer.data() + 1;
        // The value before them the largest, so that the offset of the most
        // negative one after it is 2^32 - 2.
        const batch_link link{INT32_MAX, 1000};
        scanned_batch batch;
        const std::size_t found = scan_numbers(first, first + text.size(), tuning::batch_max, link, batch);
        // A batch holds batch_max numbers at most, however it is tuned.
        const std::vector<std::int32_t> expected(
            r.values.begin(), r.values.begin() + static_cast<std::ptrdiff_t>(std::min(r.values.size(), tuning::batch_max)));
        EXPECT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found), expected)
            << kernel->name << ", after '" << before << "', input: " << testing::quoted(text);
        EXPECT_EQ(offsets_error(batch, found, link), "")
            << kernel->name << ", after '" << before << "', input: " << testing::quoted(text);
        // Each number's start at its first digit: its magnitude read from
        // there, leading zeros and all (its digits, fewer than
        // scan_refused_digits, and the byte after them).
        for (std::size_t i = 0; i < found; ++i) {
          const std::int64_t magnitude = batch.values[i] < 0 ? -std::int64_t{batch.values[i]} : batch.values[i];
          ASSERT_EQ(std::stoll(std::string(first + batch.starts.offset_of(i), scan_refused_digits)), magnitude)
              << kernel->name << ", number " << i << " after '" << before << "', input: " << testing::quoted(text);
        }
      }
    }
  }
}

// A batch of numbers separated by single blanks, as scan_numbers must read
// it: each token's value, up to the first that extraction must decide byte
// by byte (scan_refused_digits digits or more, or outside 32 bits), at most
// max of them.
std::vector<std::int32_t> model_batch(const std::vector<std::string>& tokens, std::size_t max) {
  std::vector<std::int32_t> values;
  for (const std::string& token : tokens) {
    const std::size_t digits = token.size() - (token[0] == '-' || token[0] == '+');
    if (digits >= scan_refused_digits || values.size() == max) break;
    const long long value = std::stoll(token);
    if (value < INT32_MIN || value > INT32_MAX) break;
    values.push_back(static_cast<std::int32_t>(value));
  }
  return values;
}

// A number of length digits (the first not 0 unless leading zeros are
// asked for), with a sign now and then.
std::string number_of(std::size_t length, bool leading_zeros, random_bits& random) {
  std::string digits;
  for (std::size_t i = 0; i < length; ++i) {
    const bool zero_allowed = i > 0 || leading_zeros || length == 1;
    digits += static_cast<char>('0' + (zero_allowed ? random.below(10) : 1 + random.below(9)));
  }
  const auto sign = random.below(3);
  return (sign == 0 ? "-" : sign == 1 ? "+" : "") + digits;
}

// Whole batches across many blocks, each number's value and sign converted
// in groups that do not follow the blocks: numbers of every length around
// the ones where a kernel changes its way of converting (four, seven, eight
// and nine digits, and scan_refused_digits, where the batch leaves a number
// by its length), a long number after many short ones and before
// them, signs on every number of a group, and the number that stops the
// batch at every place of a group. Where each number starts, as the stream
// takes it from the batch's starts; a batch cut by max keeps no block after
// the one where its last number starts (offset_of looks from the last block
// back, and the scan stops there); a max of 0 finds nothing.
TEST(BlockScan, WholeBatchesAgreeWithAPlainReading) {
  struct row {
    const char* name;
    std::size_t shortest, longest;  // digits of most numbers
    std::size_t odd_length;         // 0, or the length of one number at odd_at
    bool leading_zeros;
  };
  const row rows[] = {
      {"one digit", 1, 1, 0, false},           {"up to four digits", 1, 4, 0, false},
      {"four digits", 4, 4, 0, true},          {"five to seven digits", 5, 7, 0, false},
      {"seven digits", 7, 7, 0, true},         {"eight digits", 8, 8, 0, true},
      {"seven and eight digits", 7, 8, 0, false}, {"up to ten digits", 1, 10, 0, false},
      {"nine digits (or fewer, if the batch leaves them) to the longest a batch takes",
       std::min<std::size_t>(9, scan_refused_digits - 1), scan_refused_digits - 1, 0, true},
      {"short, one of nine digits", 1, 4, 9, true},
      {"short, one of twelve digits", 1, 7, 12, false},
      {"short, one of the longest a batch takes", 1, 3, scan_refused_digits - 1, true},
      {"short, one that the batch leaves by its length", 1, 7, scan_refused_digits, true},
      {"eight digits, one of 20", 8, 8, 20, false},
      {"short, one of ten digits", 1, 4, 10, false},
  };
  random_bits random(20261225);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      for (std::size_t odd_at = 0; odd_at < 140; odd_at += r.odd_length == 0 ? 35 : 1) {
        std::vector<std::string> tokens;
        std::vector<std::uint32_t> starts;  // each number's first digit, from first
        std::string text;
        for (std::size_t i = 0; i < 150; ++i) {
          const std::size_t length = i == odd_at && r.odd_length != 0
                                         ? r.odd_length
                                         : r.shortest + random.below(r.longest - r.shortest + 1);
          tokens.push_back(number_of(length, r.leading_zeros, random));
          starts.push_back(static_cast<std::uint32_t>(text.size() + (tokens.back()[0] == '-' || tokens.back()[0] == '+')));
          text += tokens.back() + ' ';
        }
        const std::string buffer = scan_buffer(text);
        const char* const first = buffer.data() + 1;
        for (const std::size_t max : {tuning::batch_max, std::min<std::size_t>(77, tuning::batch_max), std::size_t{0}}) {
          const batch_link link{static_cast<std::int32_t>(odd_at) * 7919, static_cast<std::uint32_t>(max) << odd_at % 32};
          const std::string where = std::string(kernel->name) + ", " + r.name + ", odd number at " +
                                    std::to_string(odd_at) + ", max " + std::to_string(max);
          scanned_batch batch;
          const std::size_t found = scan_numbers(first, first + text.size(), max, link, batch);
          ASSERT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found), model_batch(tokens, max))
              << where << ", input: " << testing::quoted(text.substr(0, 300));
          ASSERT_EQ(offsets_error(batch, found, link), "") << where;
          for (std::size_t i = 0; i < found; ++i) ASSERT_EQ(batch.starts.offset_of(i), starts[i]) << where << ", number " << i;
          if (found > 0 && found == max) {
            ASSERT_LT(batch.starts.before[batch.starts.blocks - 1], found) << where << ": a block kept past the batch";
          }
        }
      }
    }
  }
}

// The test of the top, which a case trusts to send a batch to the set whole:
// a single offset at the top, at every position of a batch, in every way a
// kernel converts (numbers of up to four, up to eight and more than eight
// digits); a repeated value (offset 2^32 - 1); and a batch cut short at that
// position by a byte the scan leaves, or by a number outside 32 bits, whose
// lanes past the cut hold values far from the last one found and must not
// count.
TEST(BlockScan, TheTopIsTestedAtEveryPositionAndNowherePastTheBatch) {
  struct row {
    const char* name;
    std::int32_t centre;  // the values lie near it, a step of 1 or 2 apart
  };
  // The longest numbers a batch takes, up to ten digits: more than eight
  // unless it is tuned to leave them.
  const int longest = static_cast<int>(std::min(10u, scan_refused_digits - 1));
  std::int32_t longest_centre = 2;
  for (int i = 1; i < longest; ++i) longest_centre *= 10;
  const std::string longest_name = "numbers of " + std::to_string(longest) + " digits";
  const row rows[] = {{"up to four digits", 5000}, {"eight digits", -40000000}, {longest_name.c_str(), longest_centre}};
  enum class at_position { top, below_top, repeat, odd_byte, outside_32_bits };
  const auto positions = std::min<std::size_t>(tuning::batch_max, 130);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      for (const at_position what : {at_position::top, at_position::below_top, at_position::repeat,
                                     at_position::odd_byte, at_position::outside_32_bits}) {
        for (std::size_t p = 0; p < positions; ++p) {
          // A zigzag of steps 1 and 2 around the centre (offsets 0 and 1);
          // at p a step of about 100 (or none), whose offset the top is, or
          // lies one above.
          std::string text;
          std::int32_t value = r.centre;
          const std::int32_t previous = r.centre - 1;
          std::size_t expected = positions;
          std::uint32_t offset_at_p = 0;
          for (std::size_t i = 0; i < positions; ++i) {
            if (i == p && what == at_position::odd_byte) {
              text += "x ";
              expected = p;
              break;
            }
            if (i == p && what == at_position::outside_32_bits) {
              text += "-9999999999 ";
              expected = p;
              break;
            }
            const std::int32_t before = i == 0 ? previous : value;
            if (i == p && what == at_position::repeat) {
              value = before;
            } else {
              if (i == p) value += 100;
              value += i == 0 ? 1 : i % 2 == 0 ? 1 : -2;
            }
            if (i == p) offset_at_p = offset_between(before, value);
            text += std::to_string(value) + ' ';
          }
          // The rest of the line: the next numbers, far from the last.
          text += "7 -7 7 -7\n";
          const std::string buffer = scan_buffer(text);
          const char* const first = buffer.data() + 1;
          const std::uint32_t top = what == at_position::top         ? offset_at_p
                                    : what == at_position::below_top ? offset_at_p + 1
                                                                     : 2;
          const bool at_top = what == at_position::top || what == at_position::repeat;
          for (const std::uint32_t t : {top, std::uint32_t{2}}) {
            const batch_link link{previous, t};
            scanned_batch batch;
            const std::size_t found = scan_numbers(first, first + text.size(), positions, link, batch);
            const std::string where = std::string(kernel->name) + ", " + r.name + ", position " + std::to_string(p) +
                                      ", case " + std::to_string(static_cast<int>(what)) + ", top " + std::to_string(t);
            ASSERT_EQ(found, expected) << where;
            ASSERT_EQ(offsets_error(batch, found, link), "") << where;
            // What the model says, said outright.
            if (found > 0 && t == top) {
              ASSERT_EQ(batch.outside, at_top) << where;
            }
          }
        }
      }
    }
  }
}

// Every byte value between numbers, at every place of a block: white space
// (blank, \t, \n, \v, \f, \r) keeps a batch going, a digit joins the two
// numbers, a sign starts the next one, and any other byte stops the batch
// after the number before it, in every kernel's way of classing bytes.
TEST(BlockScan, EveryByteBetweenNumbersIsClassedAsExtractionReadsIt) {
  const std::string white_space = " \t\n\v\f\r";
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (unsigned byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      for (std::size_t offset = 0; offset < 70; offset += 3) {
        const std::string lead(offset, ' ');
        const std::string text = lead + "12" + c + "34 5 ";
        std::vector<std::int32_t> expected;
        if (white_space.find(c) != std::string::npos) {
          expected = {12, 34, 5};
        } else if (c >= '0' && c <= '9') {
          expected = {12000 + (c - '0') * 100 + 34, 5};
        } else if (c == '-' || c == '+') {
          expected = {12, c == '-' ? -34 : 34, 5};
        } else {
          expected = {12};
        }
        const std::string buffer = scan_buffer(text);
        const char* const first = buffer.data() + 1;
        scanned_batch batch;
        const std::size_t found = scan_numbers(first, first + text.size(), tuning::batch_max, {0, 1}, batch);
        // A batch holds batch_max numbers at most, however it is tuned.
        const auto held = static_cast<std::ptrdiff_t>(std::min(expected.size(), tuning::batch_max));
        ASSERT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found),
                  std::vector<std::int32_t>(expected.begin(), expected.begin() + held))
            << kernel->name << ", byte " << byte << " after " << offset << " blanks";
      }
    }
  }
}

// The kernel a run starts on: the first of the table that the processor
// runs, from the one the build asked for (JOLLY_SCAN), else from the top.
const scan_kernel& starting_kernel() {
  const std::span<const scan_kernel> kernels = scan_kernels();
  std::size_t from = 0;
#if defined(JOLLY_SCAN_NAME)
  while (from < kernels.size() && std::string_view(kernels[from].name) != JOLLY_SCAN_NAME) ++from;
  EXPECT_LT(from, kernels.size()) << JOLLY_SCAN_NAME;
#endif
  while (!kernels[from].runs()) ++from;
  return kernels[from];
}

// The table ends with the portable kernel, which runs everywhere; the
// program starts on starting_kernel() (every test that switches kernels
// puts it back).
TEST(BlockScan, StartsOnTheFastestKernelTheProcessorRuns) {
  const std::span<const scan_kernel> kernels = scan_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.back().name, "portable");
  EXPECT_EQ(kernels.back().support(), kernel_support::native);
  EXPECT_STREQ(current_scan_kernel().name, starting_kernel().name);
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    for (std::size_t j = i + 1; j < kernels.size(); ++j) EXPECT_STRNE(kernels[i].name, kernels[j].name);
  }
}

// A run starts with no kernel chosen, and its first scan, through the
// stand-in, chooses starting_kernel(): the run from there finds what
// extraction finds, number by number.
TEST(BlockScan, TheFirstScanOfARunChoosesTheKernelItStartsOn) {
  random_bits random(20270103);
  std::vector<std::string> inputs = fixed_inputs();
  for (int i = 0; i < 50; ++i) inputs.push_back(random_tokens(random));
  for (const std::string& input : inputs) {
    const testing::scoped_start_of_run start;
    ASSERT_EQ(detail::unchoose_scan_kernel(), nullptr) << "a kernel is chosen at the start of a run";
    EXPECT_EQ(compare_batched(input, 64, SIZE_MAX, random), "") << "input: " << testing::quoted(input);
    const scan_kernel* const chosen = detail::unchoose_scan_kernel();
    ASSERT_NE(chosen, nullptr) << "no scan chose a kernel, input: " << testing::quoted(input);
    EXPECT_STREQ(chosen->name, starting_kernel().name) << "input: " << testing::quoted(input);
  }
}

// Blocks that each hold a set number of numbers, from one to the most a
// block holds (a digit and a blank each), so that a kernel that takes a
// block's numbers a group at a time meets every count around its groups;
// numbers placed at random in their block, the last at its last byte now
// and then, signs where a blank allows. The buffer ends scan_reads_past_limit
// bytes past limit on the heap, so that a read past it is one that memcheck
// sees. Each block's values and starts, and the offsets, as a plain reading
// of the tokens has them.
TEST(BlockScan, BlocksOfEveryCountOfNumbers) {
  struct row {
    std::size_t numbers, digits;  // per block; each number this many digits
  };
  // The bytes of a block, one bit each in a block's mask of starts.
  constexpr std::size_t block_bytes = sizeof(number_starts::mask[0]) * CHAR_BIT;
  constexpr std::size_t most = block_bytes / 2;
  std::vector<row> rows;
  for (std::size_t numbers = 1; numbers <= most; ++numbers) {
    for (const std::size_t digits : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
      if (numbers * (digits + 1) <= block_bytes) rows.push_back({numbers, digits});
    }
  }
  random_bits random(20270104);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      for (int round = 0; round < 8; ++round) {
        std::vector<std::string> tokens;
        std::vector<std::uint32_t> starts;
        std::string text;
        for (std::size_t block = 0; block < 3; ++block) {
          // The blanks to spread between the block's numbers, each number
          // followed by one at least; now and then none left for the end,
          // so that the last digit is the block's last byte but one.
          std::string bytes_of_block(block_bytes, ' ');
          std::size_t spare = block_bytes - r.numbers * (r.digits + 1);
          std::size_t at = 0;
          for (std::size_t k = 0; k < r.numbers; ++k) {
            const std::size_t gap = round % 2 == 0 ? random.below(spare + 1) : spare * (k + 1 == r.numbers);
            at += gap;
            spare -= gap;
            std::string number = number_of(r.digits, true, random);
            if (number[0] == '+') number.erase(0, 1);
            // A sign takes a blank before the digits, where there is one.
            if (number[0] == '-' && (at == 0 || bytes_of_block[at - 1] != ' ')) number.erase(0, 1);
            const bool sign = number[0] == '-';
            const std::size_t first_digit = at - sign;
            if (sign) bytes_of_block[first_digit] = '-';
            bytes_of_block.replace(at, r.digits, number.substr(sign));
            starts.push_back(static_cast<std::uint32_t>(text.size() + at));
            tokens.push_back(number);
            at += r.digits + 1;
          }
          text += bytes_of_block;
        }
        const std::vector<char> buffer = [&text] {
          std::vector<char> b(1 + text.size() + scan_reads_past_limit, ' ');
          std::copy(text.begin(), text.end(), b.begin() + 1);
          return b;
        }();
        const char* const first = buffer.data() + 1;
        const std::string where = std::string(kernel->name) + ", " + std::to_string(r.numbers) + " numbers of " +
                                  std::to_string(r.digits) + " digits a block, round " + std::to_string(round);
        const batch_link link{static_cast<std::int32_t>(r.numbers) - 20, static_cast<std::uint32_t>(1 + round * 3)};
        scanned_batch batch;
        const std::size_t found = scan_numbers(first, first + text.size(), tuning::batch_max, link, batch);
        ASSERT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found), model_batch(tokens, tuning::batch_max))
            << where << ", input: " << testing::quoted(text);
        ASSERT_EQ(offsets_error(batch, found, link), "") << where;
        for (std::size_t i = 0; i < found; ++i) ASSERT_EQ(batch.starts.offset_of(i), starts[i]) << where << ", number " << i;
      }
    }
  }
}

// A block's numbers taken from its mask of starts one after another, four at
// a time: a number that starts at every byte of a block (the first and the
// last among them), blocks of every count of numbers from one to the most
// a block holds (digits alone, each after a blank; a count not a multiple
// of four leaves a group's slots past the last), each number's sign read
// from the byte before it, and every length around the one that a group's
// eight bytes can no longer end, each number's value, offset and start held
// to a plain reading.
TEST(BlockScan, EveryStartOfABlockAndEveryCountOfItsNumbersAgreeWithAPlainReading) {
  struct row {
    const char* name;
    std::size_t shortest, longest;  // digits of each number
    std::size_t gap;                // blanks after each number, 0 for 1 to 8 at random
  };
  const row rows[] = {
      {"one digit, one blank: the most numbers a block holds", 1, 1, 1},
      {"one or two digits, one blank", 1, 2, 1},
      {"up to seven digits, which a group converts alone", 1, 7, 1},
      {"six to nine digits, around a group's longest", 6, 9, 1},
      {"up to four digits, two blanks", 1, 4, 2},
      {"up to three digits, a block's count at random", 1, 3, 0},
  };
  // A block is a byte per bit of a 64-bit mask (block_bytes, which the
  // kernels' header keeps to themselves).
  constexpr std::size_t block = std::numeric_limits<std::uint64_t>::digits;
  random_bits random(20270104);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      // The first number at every byte of the first block.
      for (std::size_t lead = 0; lead < block; ++lead) {
        std::vector<std::string> tokens;
        std::string text(lead, ' ');
        while (text.size() < 4 * block) {
          const std::size_t length = r.shortest + random.below(r.longest - r.shortest + 1);
          tokens.push_back(number_of(length, true, random));
          text += tokens.back() + std::string(r.gap == 0 ? 1 + random.below(8) : r.gap, ' ');
        }
        const std::string buffer = scan_buffer(text);
        const char* const first = buffer.data() + 1;
        const batch_link link{0, 1000};
        scanned_batch batch;
        const std::size_t found = scan_numbers(first, first + text.size(), tuning::batch_max, link, batch);
        const std::vector<std::int32_t> expected = model_batch(tokens, tuning::batch_max);
        ASSERT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found), expected)
            << kernel->name << ", " << r.name << ", first number at " << lead << ": " << testing::quoted(text);
        ASSERT_EQ(offsets_error(batch, found, link), "") << kernel->name << ", " << r.name << ", first at " << lead;
        // Each start at its number's first digit, after its sign if any.
        std::size_t at = lead;
        for (std::size_t i = 0; i < found; ++i) {
          at = text.find_first_of("0123456789", at);
          ASSERT_EQ(batch.starts.offset_of(i), at)
              << kernel->name << ", " << r.name << ", number " << i << ", first at " << lead;
          at = text.find_first_not_of("0123456789", at);
        }
      }
    }
  }
}

#if defined(__x86_64__) && !defined(JOLLY_EMULATE_KERNELS)
// The x86 kernels' support functions read the processor's features
// themselves (x86_features): each as the compiler's own model of the
// processor sees it, the system's saving of the vector registers included.
TEST(BlockScan, ReadsTheProcessorsFeaturesAsTheCompilerDoes) {
  using detail::x86_feature;
  struct row {
    const char* name;
    x86_feature feature;
    bool compiler;
  };
  __builtin_cpu_init();
  const row rows[] = {
      {"popcnt", x86_feature::popcnt, __builtin_cpu_supports("popcnt") != 0},
      {"bmi", x86_feature::bmi, __builtin_cpu_supports("bmi") != 0},
      {"bmi2", x86_feature::bmi2, __builtin_cpu_supports("bmi2") != 0},
      {"avx2", x86_feature::avx2, __builtin_cpu_supports("avx2") != 0},
      {"avx512f", x86_feature::avx512f, __builtin_cpu_supports("avx512f") != 0},
      {"avx512bw", x86_feature::avx512bw, __builtin_cpu_supports("avx512bw") != 0},
      {"avx512vl", x86_feature::avx512vl, __builtin_cpu_supports("avx512vl") != 0},
      {"avx512vbmi", x86_feature::avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0},
      {"avx512vbmi2", x86_feature::avx512vbmi2, __builtin_cpu_supports("avx512vbmi2") != 0},
  };
  const std::uint32_t have = detail::x86_features();
  for (const row& r : rows) EXPECT_EQ((have & detail::x86_bit(r.feature)) != 0, r.compiler) << r.name;
}
#endif

// below_top_digits_value, which the portable kernel converts a number of
// one to seven digits by, against the digits read one by one: each digit
// value at each place, between nines and between zeros, under every kind of
// top byte (the byte after the digits, which it must leave out); and as the
// kernel reaches it, from the word at a number's first digit shifted by its
// first mark, whatever byte ends the digits and whatever follows.
TEST(BlockScan, BelowTopDigitsValueLeavesTheTopByteOut) {
  const unsigned tops[] = {0x00, 0x09, 0x10, 0x1d, 0x3a, 0x7f, 0x80, 0xc9, 0xff};
  for_each_digit_run(7, 7, [&tops](const std::string& text, std::uint64_t word, std::uint32_t value) {
    for (const unsigned top : tops) {
      const std::uint64_t v = word | std::uint64_t{top} << 56;
      ASSERT_EQ(detail::below_top_digits_value(v), value) << text << std::hex << " under 0x" << top;
      ASSERT_EQ(detail::below_top_digits_value(v, detail::pair_factor), value) << text;
    }
  });
  random_bits random(20270104);
  for (std::size_t length = 1; length <= 7; ++length) {
    for (unsigned end = 0; end < 256; ++end) {
      if (end >= '0' && end <= '9') continue;
      for (int trial = 0; trial < 20; ++trial) {
        char bytes[8];
        std::uint64_t rest = random.next();
        std::uint32_t expected = 0;
        for (std::size_t i = 0; i < 8; ++i, rest >>= 8) {
          const char digit = static_cast<char>('0' + (rest & 0xff) % 10);
          bytes[i] = i < length ? digit : i == length ? static_cast<char>(end) : static_cast<char>(rest & 0xff);
          if (i < length) expected = expected * 10 + static_cast<std::uint32_t>(digit - '0');
        }
        const std::uint64_t x = detail::load_word(bytes) ^ detail::repeated('0');
        const std::uint64_t marks = detail::non_digit_marks(x);
        ASSERT_EQ(detail::below_top_digits_value(x << (std::countr_zero(marks) ^ 63)), expected)
            << std::string_view(bytes, length) << std::hex << " ended by 0x" << end;
      }
    }
  }
}

// Numbers of up to seven digits converted together after the loop that
// finds them (the portable kernel on x86-64, four at a time) beside a number
// of eight digits or more, converted where it is found and put in place
// after: the long one at every place of a run of short ones of every length
// and either sign, whatever its length and sign, or outside 32 bits, which
// ends the batch before it.
TEST(BlockScan, LongNumbersAmongShortOnesKeepTheirPlaces) {
  const char* const longs[] = {"12345678",   "-87654321",   "123456789012",     "-2147483648", "2147483647",
                               "0000000000000007", "2147483648", "-2147483649", "9999999999999999"};
  const std::string digits = "98765432109876543210";
  random_bits random(20270104);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const char* const long_number : longs) {
      for (std::size_t place = 0; place < 13; ++place) {
        std::string input;
        for (std::size_t i = 0; i < 13; ++i) {
          if (i == place) {
            input += long_number;
          } else {
            if (i % 2 == 1) input += '-';
            input += digits.substr(i % 10, 1 + i % 7);
          }
          input += ' ';
        }
        input += '\n';
        ASSERT_EQ(compare_batched(input, 65536, SIZE_MAX, random), "")
            << kernel->name << ", input: " << testing::quoted(input);
      }
    }
  }
}

// A minus sign at every byte of two blocks, among numbers of one digit and
// blanks, so that its block holds nothing else (a kernel may class such a
// block by a rule of its own): before a digit it starts a negative number,
// the last byte of a block's sign before the next block's first digit
// included; before anything else (a blank, a line feed, another sign, the
// end of the bytes) it stops the batch after the numbers before it.
TEST(BlockScan, AMinusSignAtEveryByteCountsOnlyBeforeADigit) {
  struct row {
    const char* name;
    const char* after;  // the bytes after the sign
    bool number;        // whether the sign starts a number, -5
  };
  const row rows[] = {
      {"a digit", "5 8 9\n", true},      {"a blank", " 5 8 9\n", false}, {"a line feed", "\n5 8 9\n", false},
      {"another sign", "-5 8 9\n", false}, {"nothing: the end", "", false},
  };
  constexpr std::size_t block = std::numeric_limits<std::uint64_t>::digits;
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      for (std::size_t at = 0; at < 2 * block; ++at) {
        std::string text;
        std::vector<std::int32_t> expected;
        while (text.size() + 2 <= at) {
          text += "7 ";
          expected.push_back(7);
        }
        text.resize(at, ' ');
        text += '-';
        text += r.after;
        if (r.number) expected.insert(expected.end(), {-5, 8, 9});
        expected.resize(std::min(expected.size(), tuning::batch_max));
        const std::string buffer = scan_buffer(text);
        const char* const first = buffer.data() + 1;
        scanned_batch batch;
        const std::size_t found = scan_numbers(first, first + text.size(), tuning::batch_max, {0, 100}, batch);
        ASSERT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found), expected)
            << kernel->name << ", a sign at " << at << " before " << r.name;
      }
    }
  }
}

// Every choice of minus signs over a group of eight short numbers (a kernel
// converting eight at a time may take each number's sign from a lane of its
// own), the group at every place of the batch's first eight, the numbers of
// one to seven digits and of one length or mixed: each value's sign as a
// plain reading has it, and nothing of a neighbour's.
TEST(BlockScan, EveryChoiceOfSignsInAGroupOfEightShortNumbers) {
  struct row {
    const char* name;
    std::size_t shortest, longest;  // digits of each number
  };
  const row rows[] = {{"one digit", 1, 1}, {"four digits", 4, 4}, {"seven digits", 7, 7}, {"one to seven digits", 1, 7}};
  random_bits random(20270105);
  for (const scan_kernel* kernel : runnable_kernels()) {
    const scoped_kernel use(*kernel);
    for (const row& r : rows) {
      for (unsigned signs = 0; signs < 256; ++signs) {
        for (std::size_t lead = 0; lead < 8; ++lead) {
          std::vector<std::string> tokens;
          std::string text;
          for (std::size_t i = 0; i < lead + 8 + 9; ++i) {
            const bool in_group = i >= lead && i < lead + 8;
            std::string digits;
            const std::size_t length = r.shortest + random.below(r.longest - r.shortest + 1);
            for (std::size_t d = 0; d < length; ++d) digits += static_cast<char>('1' + random.below(9));
            tokens.push_back((in_group && (signs >> (i - lead) & 1) ? "-" : "") + digits);
            text += tokens.back() + ' ';
          }
          const std::string buffer = scan_buffer(text);
          const char* const first = buffer.data() + 1;
          scanned_batch batch;
          const std::size_t found = scan_numbers(first, first + text.size(), tuning::batch_max, {0, 0xffffffff}, batch);
          ASSERT_EQ(std::vector<std::int32_t>(batch.values, batch.values + found), model_batch(tokens, tuning::batch_max))
              << kernel->name << ", " << r.name << ", signs " << signs << ", group at " << lead
              << ", input: " << testing::quoted(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace jolly
