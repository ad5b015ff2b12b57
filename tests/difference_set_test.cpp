#include "difference_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace jolly {
namespace {

// Inserts values into a difference_set and a std::set side by side; every
// insertion must agree on whether the value was new, and the representation
// must stay valid.
void check_against_std_set(const std::vector<std::uint32_t>& values, const std::string& name) {
  SCOPED_TRACE(name);
  difference_set set;
  std::set<std::uint32_t> model;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const bool added = set.insert(values[i]);
    ASSERT_EQ(added, model.insert(values[i]).second) << "insert #" << i << " of " << values[i];
    // Validation walks the whole set: check it where the form changes and
    // now and then, not after every insertion.
    if (i < 40 || (i & (i - 1)) == 0 || i % 4096 == 0 || (i + 1) % 1024 == 0) {
      ASSERT_EQ(set.validate(), "") << "after insert #" << i;
    }
  }
  EXPECT_EQ(set.size(), model.size());
  EXPECT_EQ(set.validate(), "");
  for (std::uint32_t v : model) ASSERT_TRUE(set.contains(v)) << v;
  // Neighbours of present values, which share their chunks, must be absent
  // unless inserted.
  for (std::uint32_t v : model) {
    for (std::uint32_t probe : {v - 1, v + 1}) {
      ASSERT_EQ(set.contains(probe), model.count(probe) == 1) << probe;
    }
  }
}

std::vector<std::uint32_t> ascending(std::uint32_t from, std::uint32_t count) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(from + i);
  return values;
}

TEST(DifferenceSet, EmptySet) {
  difference_set set;
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains(0));
  EXPECT_FALSE(set.contains(UINT32_MAX));
  EXPECT_EQ(set.validate(), "");
}

TEST(DifferenceSet, AgreesWithStdSet) {
  std::mt19937 random(20261222);
  struct row {
    const char* name;
    std::vector<std::uint32_t> values;
  };
  std::vector<row> rows;

  rows.push_back({"a whole chunk ascending", ascending(3u << 16, 65536)});
  auto descending = ascending(5u << 16, 65536);
  std::reverse(descending.begin(), descending.end());
  rows.push_back({"a whole chunk descending", descending});
  auto shuffled = ascending(1, 65536 + 4000);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  rows.push_back({"two chunks in random order", shuffled});

  // Every value twice, the repeats after the array has turned into a bitmap
  // and while it is still an array.
  auto twice = ascending(0, 3000);
  auto repeats = twice;
  twice.insert(twice.end(), repeats.begin(), repeats.end());
  rows.push_back({"every value twice", twice});

  std::vector<std::uint32_t> sparse;
  std::uniform_int_distribution<std::uint32_t> anywhere;
  for (int i = 0; i < 200000; ++i) sparse.push_back(anywhere(random));
  for (int i = 0; i < 20000; ++i) sparse.push_back(sparse[static_cast<std::size_t>(i) * 7]);
  rows.push_back({"sparse over the 32-bit range, with duplicates", sparse});

  rows.push_back({"extremes of every chunk's range",
                  {0, 65535, 65536, UINT32_MAX, UINT32_MAX - 65535, 1u << 31, (1u << 31) - 1, 0, UINT32_MAX}});

  // Around the cut-off from inline array to chunks: repeats of early values
  // must still be found after the move.
  auto small = ascending(100, 40);
  for (std::uint32_t v = 100; v < 140; ++v) small.push_back(v);
  rows.push_back({"past the inline array, then every value again", small});

  // A chunk filled to exactly the cut-off, then one more.
  std::vector<std::uint32_t> edge;
  for (std::uint32_t i = 0; i <= tuning::chunk_array_max + 1; ++i) edge.push_back(7u << 16 | (i * 37 % 65536));
  edge.push_back(7u << 16);
  rows.push_back({"one chunk across the array-to-bitmap change", edge});

  // A dense chunk is taken inline while it was the last one used; these go
  // back to it after other chunks came (moving the chunk table) and repeat
  // values in a dense chunk that is not the last one used.
  auto back = ascending(1, 300);
  back.push_back(1u << 16);
  for (std::uint32_t v : {301u, 302u, 150u, 302u}) back.push_back(v);
  rows.push_back({"back to a dense chunk after a new chunk moved the table", back});
  std::vector<std::uint32_t> alternating;
  for (std::uint32_t round = 0; round < 300; ++round) {
    for (std::uint32_t chunk = 0; chunk < 10; ++chunk) alternating.push_back(chunk << 16 | round);
  }
  for (std::uint32_t chunk = 0; chunk < 10; ++chunk) alternating.push_back(chunk << 16 | 7);
  rows.push_back({"alternating between ten dense chunks, then repeats in each", alternating});

  for (const auto& r : rows) check_against_std_set(r.values, r.name);
}

}  // namespace
}  // namespace jolly
