#include "difference_set.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace jolly {
namespace {

struct row {
  const char* name;
  std::uint32_t largest;
  std::vector<std::uint32_t> values;
  // A hash key of the test's own, to force collisions; the process's if none.
  std::optional<std::uint64_t> hash_key = std::nullopt;
};

// Inserts a row's values into a difference_set and a std::set side by side;
// every insertion must agree on whether the value was new, and the
// representation must stay valid.
void check_against_std_set(const row& r) {
  SCOPED_TRACE(r.name);
  difference_set set(r.largest, r.hash_key.value_or(0));
  std::set<std::uint32_t> model;
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    const bool added = set.insert(r.values[i]);
    ASSERT_EQ(added, model.insert(r.values[i]).second) << "insert #" << i << " of " << r.values[i];
    // Validation walks the whole set: check it where the form may change and
    // now and then, not after every insertion.
    if (i < 40 || (i & (i - 1)) == 0 || ((i + 1) & i) == 0 || i % 4096 == 0) {
      ASSERT_EQ(set.validate(), "") << "after insert #" << i;
    }
  }
  EXPECT_EQ(set.size(), model.size());
  EXPECT_EQ(set.validate(), "");
  for (std::uint32_t v : model) ASSERT_TRUE(set.contains(v)) << v;
  // Neighbours of present values, which share their words and clusters, must
  // be absent unless inserted.
  for (std::uint32_t v : model) {
    for (std::uint32_t probe : {v - 1, v + 1}) {
      if (probe >= 1 && probe <= r.largest) {
        ASSERT_EQ(set.contains(probe), model.count(probe) == 1) << probe;
      }
    }
  }
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> values(to - from + 1);
  std::iota(values.begin(), values.end(), from);
  return values;
}

std::vector<std::uint32_t> shuffled(std::vector<std::uint32_t> values, std::mt19937& random) {
  std::shuffle(values.begin(), values.end(), random);
  return values;
}

// values, then every one of them again.
std::vector<std::uint32_t> twice(std::vector<std::uint32_t> values) {
  const std::size_t count = values.size();
  for (std::size_t i = 0; i < count; ++i) values.push_back(values[i]);
  return values;
}

// count distinct random values in from..to.
std::vector<std::uint32_t> scattered(std::uint32_t from, std::uint32_t to, std::size_t count, std::mt19937& random) {
  std::uniform_int_distribution<std::uint32_t> pick(from, to);
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> values;
  while (values.size() < count) {
    const std::uint32_t v = pick(random);
    if (seen.insert(v).second) values.push_back(v);
  }
  return values;
}

constexpr std::uint32_t inline_top = tuning::inline_values;
constexpr std::uint32_t flat_at_once_top = tuning::flat_at_once_top;
constexpr std::uint32_t widest = 2147483646;  // n - 1 for the largest count

// The defence against input made to collide: with getrandom(2) working, as
// it does wherever the tests run, every draw is the kernel's, not the fixed
// fallback, and the process keeps the one it drew.
TEST(DifferenceSet, HashKeyComesFromTheKernel) {
  const std::uint64_t first = detail::draw_hash_key(), second = detail::draw_hash_key();
  EXPECT_NE(first, detail::fallback_hash_key);
  EXPECT_NE(second, detail::fallback_hash_key);
  EXPECT_NE(first, second) << "two draws gave the same key";
  EXPECT_NE(detail::process_hash_key(), detail::fallback_hash_key);
  EXPECT_EQ(detail::process_hash_key(), detail::process_hash_key());
}

TEST(DifferenceSet, EmptySet) {
  for (std::uint32_t largest : {0u, 1u, inline_top, widest, UINT32_MAX}) {
    difference_set set(largest);
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(1));
    EXPECT_FALSE(set.contains(largest));
    EXPECT_EQ(set.validate(), "");
  }
}

TEST(DifferenceSet, AgreesWithStdSet) {
  std::mt19937 random(20261222);
  std::vector<row> rows = {
      {"the smallest case", 1, {1, 1}},
      {"inline bytes only, every value twice", inline_top, twice(shuffled(range(1, inline_top), random))},
      {"inline bytes only, the ends of the range", inline_top, {1, inline_top, 64, 65, 63, 1, inline_top}},
      {"one past the inline bytes: a flat map at once", inline_top + 1,
       {1, inline_top, inline_top + 1, 1, inline_top, inline_top + 1, 2, 2}},
      // Values already in the inline bytes must still be found once the
      // table and then the flat bitmap have taken over.
      {"the inline bytes full, then the table, then the bitmap", 1000000, twice(range(1, 1000000))},
      {"the largest flat map of bytes, shuffled", tuning::flat_bytes_top,
       twice(shuffled(range(1, tuning::flat_bytes_top), random))},
      {"the smallest flat map of bits, shuffled", tuning::flat_bytes_top + 1,
       twice(shuffled(range(1, tuning::flat_bytes_top + 1), random))},
      {"the largest flat bitmap taken at once, shuffled", flat_at_once_top,
       twice(shuffled(range(1, flat_at_once_top), random))},
      {"one past it: a table first, then the bitmap", flat_at_once_top + 1,
       twice(shuffled(range(1, flat_at_once_top + 1), random))},
      {"a zigzag case: large values first", 300000, twice([] {
         auto v = range(1, 300000);
         std::reverse(v.begin(), v.end());
         return v;
       }())},
      {"a long case in random order, through the table into the bitmap", 1000000,
       twice(shuffled(range(1, 1000000), random))},
      {"sparse over the widest range, into mapped tables", widest,
       twice(scattered(1, widest, 300000, random))},
      {"the 32-bit extremes", UINT32_MAX,
       {1, UINT32_MAX, UINT32_MAX - 1, 1u << 31, (1u << 31) - 1, inline_top, inline_top + 1, UINT32_MAX, 1}},
  };

  // Forced collisions: with the key 1 every value below 2^57 has the table's
  // first slot as its home, so they pile up in one cluster; with the key
  // 2^64 - 1 their home is the last slot, so the cluster wraps around to the
  // front.
  for (std::uint64_t key : {std::uint64_t{1}, UINT64_MAX}) {
    rows.push_back({key == 1 ? "every value hashed to the first slot" : "every value hashed to the last slot",
                    widest, twice(shuffled(range(inline_top + 1, inline_top + 3000), random)), key});
  }
  for (const auto& r : rows) check_against_std_set(r);
}

// Bytes the process holds from malloc and mmap through the C library.
std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A batch of distinct values goes into the set whole; one that repeats a
// value of the set, or an earlier one of its own, at any position, stops
// the batch there, with the values before it in the set. For each form that
// takes batches (the inline bytes, a flat map of bytes, one of bits), with
// the batch's values scattered or in a run that steps by one, as a zigzag
// case's differences do, so that neighbours share a word of the bits.
TEST(DifferenceSet, InsertBatchFindsTheFirstRepeat) {
  // insert_batch takes each value less one.
  const auto offsets_of = [](std::vector<std::uint32_t> values) {
    for (std::uint32_t& v : values) --v;
    return values;
  };
  struct form {
    const char* name;
    std::uint32_t largest;
  };
  for (const form f : {form{"inline bytes", inline_top}, form{"flat bytes", tuning::flat_bytes_top},
                       form{"flat bits", tuning::flat_bytes_top + 1}}) {
    for (const bool run : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (run ? ", a run of values" : ", scattered values"));
      std::mt19937 random(14);
      std::vector<std::uint32_t> pool = shuffled(range(1, f.largest), random);
      // Values in the set before the batch, and a batch of up to batch_max
      // besides: all from the values this form holds, however it is tuned.
      const std::size_t batch_size = std::min<std::size_t>(tuning::batch_max, f.largest / 2);
      const std::size_t before_size = std::min<std::size_t>(300, f.largest - batch_size);
      const std::vector<std::uint32_t> before(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(before_size));
      std::vector<std::uint32_t> batch(pool.begin() + static_cast<std::ptrdiff_t>(before_size),
                                       pool.begin() + static_cast<std::ptrdiff_t>(before_size + batch_size));
      if (run) {
        // The values from one not in the set on, downwards, skipping those
        // that are: runs of neighbours broken now and then.
        const std::set<std::uint32_t> taken(before.begin(), before.end());
        batch.clear();
        for (std::uint32_t v = f.largest; batch.size() < batch_size; --v) {
          if (taken.count(v) == 0) batch.push_back(v);
        }
      }
      const auto fresh_set = [&] {
        auto set = std::make_unique<difference_set>(f.largest);
        for (const std::uint32_t v : before) set->insert(v);
        EXPECT_EQ(set->batch_top(), f.largest) << "the set should take batches of all its values by now";
        return set;
      };
      for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, batch_size - 1, batch_size}) {
        auto set = fresh_set();
        ASSERT_EQ(set->insert_batch(offsets_of(batch).data(), count), count);
        EXPECT_EQ(set->size(), before.size() + count);
        for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(set->contains(batch[i]));
        EXPECT_EQ(set->validate(), "");
      }
      for (std::size_t at = 0; at < batch_size; ++at) {
        for (const bool of_the_set : {true, false}) {
          if (!of_the_set && at == 0) continue;
          std::vector<std::uint32_t> values = batch;
          // A repeat of the value just before, which the bits still hold in
          // a register, or of any earlier one.
          values[at] = of_the_set ? before[at % before.size()] : values[at % 2 == 0 ? at - 1 : random() % at];
          // A repeat later in the batch must not hide the first.
          values[batch_size - 1] = before[0];
          auto set = fresh_set();
          ASSERT_EQ(set->insert_batch(offsets_of(values).data(), values.size()), at)
              << "repeat at " << at << (of_the_set ? " of the set" : " of the batch");
          for (std::size_t i = 0; i < at; ++i) ASSERT_TRUE(set->contains(values[i]));
        }
      }
    }
  }
}

// The bytes tell a batch's own values from those before it by a tag per
// batch, which runs out after 254 batches and starts again: a repeat must be
// found where it is in every batch around that turn, whether it repeats a
// value of the batch before, one of the first batch, or one of its own.
TEST(DifferenceSet, InsertBatchFindsRepeatsAcrossTagTurns) {
  constexpr std::uint32_t largest = 2000;
  for (const std::size_t batches_before : {std::size_t{252}, std::size_t{253}, std::size_t{254}, std::size_t{255},
                                           std::size_t{256}, std::size_t{508}, std::size_t{509}}) {
    for (const int kind : {0, 1, 2}) {
      SCOPED_TRACE("after " + std::to_string(batches_before) + " batches, a repeat of " +
                   (kind == 0 ? "the batch before" : kind == 1 ? "the first batch" : "its own value"));
      difference_set set(largest);
      // Batches of two new values each, the first taking the set past the
      // inline bytes into its flat map, so that every later batch goes to it.
      ASSERT_TRUE(set.insert(largest));
      ASSERT_EQ(set.batch_top(), largest);
      std::uint32_t next = 1;
      for (std::size_t b = 0; b < batches_before; ++b, next += 2) {
        const std::uint32_t offsets[] = {next - 1, next};
        ASSERT_EQ(set.insert_batch(offsets, 2), 2u) << "batch " << b;
      }
      EXPECT_EQ(set.validate(), "");
      const std::uint32_t repeat = kind == 0 ? next - 2 : kind == 1 ? 1 : next + 1;
      // Three new values, then the repeat, then one more new value.
      const std::uint32_t offsets[] = {next, next + 1, next + 2, repeat - 1, next + 3};
      EXPECT_EQ(set.insert_batch(offsets, 5), 3u);
    }
  }
}

TEST(DifferenceSet, ShortCasesAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps malloc's accounting empty";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's allocator keeps malloc's accounting empty";
#endif
#endif
  struct size_row {
    std::uint32_t largest;
    bool allocates;
  };
  for (const auto& [largest, allocates] : {size_row{1, false}, size_row{inline_top, false},
                                           size_row{inline_top + 1, true}, size_row{widest, true}}) {
    SCOPED_TRACE("values 1 to " + std::to_string(largest));
    const std::size_t before = heap_in_use();
    difference_set set(largest);
    for (std::uint32_t v = 1; v <= std::min(largest, inline_top + 1); ++v) ASSERT_TRUE(set.insert(v));
    EXPECT_EQ(heap_in_use() != before, allocates);
  }
}

}  // namespace
}  // namespace jolly
