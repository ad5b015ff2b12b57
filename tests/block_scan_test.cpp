// The batch extraction of the input stream (peek_ints and take over the block
// scanner) held to integer extraction one number at a time: on the same bytes
// both must yield the same numbers, consume the same bytes and leave the same
// flags, whatever the way of classing bytes, the buffer size, the read sizes,
// where the numbers fall in a block, and how many of a batch are taken.
#include "block_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input_stream.h"
#include "loop_comparison.h"
#include "scripted_source.h"

namespace jolly {
namespace {

using testing::bytes;
using testing::random_bits;
using testing::runnable_scan_kinds;
using testing::scoped_scan_kind;
using testing::scripted_source;

struct state {
  std::uint64_t consumed;
  bool good, failed, at_end;
  bool operator==(const state&) const = default;
};

state state_of(const input_stream& in) { return {in.consumed(), in.good(), in.failed(), in.at_end()}; }

// Reads input to its end both ways and compares after every number. The
// batched stream asks for batches of random size and takes a random part of
// each, as a case that fails part-way would; when a batch finds nothing it
// reads one number as the case loop does.
std::string compare_batched(const std::string& input, std::size_t capacity, std::size_t max_read, random_bits& random) {
  scripted_source plain_source({bytes(input)}, max_read);
  scripted_source batched_source({bytes(input)}, max_read);
  input_stream plain(plain_source, capacity);
  input_stream batched(batched_source, capacity);
  for (std::size_t step = 0; plain.good() || batched.good(); ++step) {
    const std::string where = "step " + std::to_string(step) + ": ";
    const std::size_t found = batched.peek_ints(1 + random.below(tuning::batch_max + 10));
    if (found > 0) {
      const std::size_t take = 1 + random.below(found);
      for (std::size_t i = 0; i < take; ++i) {
        std::int32_t value = 0;
        if (!plain.read_int(value)) return where + "the batch found a number where extraction fails";
        if (value != batched.batch_values()[i])
          return where + "number " + std::to_string(i) + " of the batch is " +
                 std::to_string(batched.batch_values()[i]) + ", not " + std::to_string(value);
      }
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
  for (const scan_kind kind : runnable_scan_kinds()) {
    const scoped_scan_kind use(kind);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (const feed& f : feeds) {
        EXPECT_EQ(compare_batched(inputs[i], f.capacity, f.max_read, random), "")
            << testing::name_of(kind) << ", buffer " << f.capacity << ", reads of " << f.max_read
            << ", input: " << testing::quoted(inputs[i]);
      }
    }
  }
}

TEST(BlockScan, StartsOnTheFastestKernelTheProcessorRuns) {
  // The portable kernel runs everywhere; the one chosen at start-up (every
  // test that switches kernels puts it back) is AVX-512 wherever the
  // processor has it, else AVX2 wherever it has that, unless the build asked
  // for the portable one.
  EXPECT_TRUE(detail::can_scan(scan_kind::portable));
#if defined(JOLLY_PORTABLE_SCAN)
  EXPECT_EQ(testing::name_of(current_scan_kind()), testing::name_of(scan_kind::portable));
#else
  const scan_kind fastest = detail::can_scan(scan_kind::avx512) ? scan_kind::avx512
                            : detail::can_scan(scan_kind::avx2) ? scan_kind::avx2
                                                                : scan_kind::portable;
  EXPECT_EQ(testing::name_of(current_scan_kind()), testing::name_of(fastest));
#endif
}

}  // namespace
}  // namespace jolly
