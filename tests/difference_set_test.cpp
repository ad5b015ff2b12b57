#include "difference_set.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace jolly {
namespace {

constexpr std::uint32_t inline_top = tuning::inline_values;
constexpr std::uint32_t flat_bytes_top = tuning::flat_bytes_top;
constexpr std::uint32_t flat_at_once_top = tuning::flat_at_once_top;
constexpr std::uint32_t widest = 2147483646;  // n - 1 for the largest count
// A set this large takes a table first, and a flat map of bits in the end.
constexpr std::uint32_t long_top = std::max({1000000u, 2 * flat_at_once_top, 2 * flat_bytes_top});
// The bitmap of a case of 10^7 values, 1.25 MB, beyond a second-level cache:
// its batches have the words of their scattered values fetched ahead. Its
// last word holds 63 values.
constexpr std::uint32_t ten_million_top = std::max(9999999u, 2 * flat_bytes_top);

struct row {
  const char* name;
  std::uint32_t largest;
  std::vector<std::uint32_t> values;
  // A hash key of the test's own, to force collisions; the process's if none.
  std::optional<std::uint64_t> hash_key = std::nullopt;
};

// Inserts a row's values into a difference_set and a std::set side by side;
// every insertion must agree on whether the value was new, and the
// representation must stay valid. The first value above the inline bytes
// takes the set to its flat map at once if the set's values reach no
// further than tuning::flat_at_once_top, and to a table otherwise.
void check_against_std_set(const row& r) {
  SCOPED_TRACE(r.name);
  // A row's values must lie in the set's range, as insert requires, under
  // any tuning.
  for (const std::uint32_t v : r.values) ASSERT_TRUE(v >= 1 && v <= r.largest) << "the row holds " << v;
  difference_set set(r.largest, r.hash_key.value_or(0));
  std::set<std::uint32_t> model;
  bool above_inline = false;
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    const bool added = set.insert(r.values[i]);
    ASSERT_EQ(added, model.insert(r.values[i]).second) << "insert #" << i << " of " << r.values[i];
    if (!above_inline && r.values[i] > inline_top) {
      above_inline = true;
      ASSERT_EQ(set.batch_top(), r.largest <= flat_at_once_top ? r.largest : inline_top)
          << "the first value above the inline bytes, " << r.values[i];
    }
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

// Values of a sparse set over the widest range that take its table past
// tuning::mapped_block_min bytes and through two doublings after it, so that
// mapped tables move into larger ones piece by piece: 300,000 at least, and
// where mapped blocks start beyond 64 MiB, only that.
std::size_t values_through_mapped_tables() {
  constexpr std::size_t at_least = 300000;
  if (tuning::mapped_block_min > std::size_t{64} << 20) return at_least;
  std::size_t slots = tuning::first_table_slots;
  while (slots * tuning::table_slot_bytes < tuning::mapped_block_min) slots *= 2;
  // One past the load of the table twice as large as the first mapped one.
  const std::size_t past_two_doublings = 2 * slots * tuning::max_load_numerator / tuning::max_load_denominator + 1;
  return std::max(at_least, past_two_doublings);
}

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
      {"inline bytes only, the ends of the range and a word's edge", inline_top,
       {1, inline_top, std::min(64u, inline_top), std::min(65u, inline_top), std::min(63u, inline_top), 1, inline_top}},
      {"one past the inline bytes: a flat map at once", inline_top + 1,
       {1, inline_top, inline_top + 1, 1, inline_top, inline_top + 1, 2, 2}},
      // Values already in the inline bytes must still be found once the
      // table and then the flat bitmap have taken over.
      {"the inline bytes full, then the table, then the bitmap", long_top, twice(range(1, long_top))},
      {"the largest flat map of bytes, shuffled", flat_bytes_top, twice(shuffled(range(1, flat_bytes_top), random))},
      {"the smallest flat map of bits, shuffled", flat_bytes_top + 1,
       twice(shuffled(range(1, flat_bytes_top + 1), random))},
      {"the largest flat bitmap taken at once, shuffled", flat_at_once_top,
       twice(shuffled(range(1, flat_at_once_top), random))},
      {"one past it: a table first, then the bitmap", flat_at_once_top + 1,
       twice(shuffled(range(1, flat_at_once_top + 1), random))},
      {"a zigzag case: large values first", 300000, twice([] {
         auto v = range(1, 300000);
         std::reverse(v.begin(), v.end());
         return v;
       }())},
      {"a long case in random order, through the table into the bitmap", long_top,
       twice(shuffled(range(1, long_top), random))},
      {"sparse over the widest range, into mapped tables", widest,
       twice(scattered(1, widest, values_through_mapped_tables(), random))},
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

// Bytes the process holds from malloc.
std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Bytes of the process's mappings besides its heap and its stack, which a
// block the set maps itself adds to. Reads them without allocating.
std::size_t mapped_bytes() {
  static char maps[1 << 18];
  std::size_t length = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  for (ssize_t got = 0; fd >= 0 && length + 1 < sizeof maps &&
                        (got = ::read(fd, maps + length, sizeof maps - 1 - length)) > 0;) {
    length += static_cast<std::size_t>(got);
  }
  if (fd >= 0) ::close(fd);
  maps[length] = '\0';
  std::size_t total = 0;
  for (char* line = maps; *line != '\0';) {
    char* const end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    unsigned long from = 0, to = 0;
    if (std::sscanf(line, "%lx-%lx", &from, &to) == 2 && std::strstr(line, "[heap]") == nullptr &&
        std::strstr(line, "[stack]") == nullptr) {
      total += to - from;
    }
    line = end != nullptr ? end + 1 : line + std::strlen(line);
  }
  return total;
}

// How many values of pool, from the first on, take a set of values 1 to
// largest to batches of all its values (its inline bytes hold them all, or it
// has its flat map); SIZE_MAX if all of them do not.
std::size_t values_until_batches(const std::vector<std::uint32_t>& pool, std::uint32_t largest) {
  difference_set set(largest);
  std::size_t taken = 0;
  for (; set.batch_top() != largest; ++taken) {
    if (taken == pool.size()) return SIZE_MAX;
    set.insert(pool[taken]);
  }
  return taken;
}

// A batch of distinct values goes into the set whole; one that repeats a
// value of the set, or an earlier one of its own, at any position, stops
// the batch there, with the values before it in the set. For each form that
// takes batches (the inline bytes, a flat map of bytes, one of bits), with
// the batch's values scattered or in a run that steps by one, as a zigzag
// case's differences do, so that neighbours share a word of the bits. The
// set gets to each form by as many values as the tuning makes it need.
TEST(DifferenceSet, InsertBatchFindsTheFirstRepeat) {
  // insert_batch takes each value less one.
  const auto offsets_of = [](std::vector<std::uint32_t> values) {
    for (std::uint32_t& v : values) --v;
    return values;
  };
  struct form {
    const char* name;
    std::uint32_t largest;
    // Whether to try runs of values too: the large map is there for its
    // scattered values, whose words it fetches ahead.
    bool runs = true;
  };
  for (const form f : {form{"inline bytes", inline_top}, form{"flat bytes", flat_bytes_top},
                       form{"flat bits", flat_bytes_top + 1},
                       form{"flat bits as large as a case of 10^7 values takes", ten_million_top, false}}) {
    for (const bool run : {false, true}) {
      if (run && !f.runs) continue;
      SCOPED_TRACE(std::string(f.name) + (run ? ", a run of values" : ", scattered values"));
      std::mt19937 random(14);
      std::vector<std::uint32_t> pool = shuffled(range(1, f.largest), random);
      const std::size_t needed = values_until_batches(pool, f.largest);
      if (needed == SIZE_MAX || needed >= f.largest) {
        // A set this small never trades its table for its flat map: this
        // tuning has no such form, and no case ever batches into it.
        std::printf("DifferenceSet: this tuning never takes a set of %u values to its %s\n", f.largest, f.name);
        continue;
      }
      // Values in the set before the batch, and a batch of up to batch_max
      // besides: all from the values this form holds.
      const std::size_t batch_size =
          std::min<std::size_t>(tuning::batch_max, std::max<std::size_t>(1, (f.largest - needed) / 2));
      const std::size_t before_size = std::max(needed, std::min<std::size_t>(300, f.largest - batch_size));
      ASSERT_LE(before_size + batch_size, pool.size());
      const std::vector<std::uint32_t> before(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(before_size));
      std::vector<std::uint32_t> batch(pool.begin() + static_cast<std::ptrdiff_t>(before_size),
                                       pool.begin() + static_cast<std::ptrdiff_t>(before_size + batch_size));
      if (run) {
        // The values from one not in the set on, downwards, skipping those
        // that are: runs of neighbours broken now and then.
        const std::set<std::uint32_t> taken(before.begin(), before.end());
        batch.clear();
        for (std::uint32_t v = f.largest; v >= 1 && batch.size() < batch_size; --v) {
          if (taken.count(v) == 0) batch.push_back(v);
        }
        ASSERT_EQ(batch.size(), batch_size);
      }
      const auto fresh_set = [&] {
        auto set = std::make_unique<difference_set>(f.largest);
        for (const std::uint32_t v : before) set->insert(v);
        return set;
      };
      for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, batch_size - 1, batch_size}) {
        if (count < 1 || count > batch_size) continue;
        auto set = fresh_set();
        ASSERT_EQ(set->batch_top(), f.largest) << "the set should take batches of all its values by now";
        ASSERT_EQ(set->insert_batch(offsets_of(batch).data(), count), count);
        EXPECT_EQ(set->size(), before.size() + count);
        for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(set->contains(batch[i]));
        EXPECT_EQ(set->validate(), "");
      }
      for (std::size_t at = 0; at < batch_size; ++at) {
        for (const bool of_the_set : {true, false}) {
          if (of_the_set ? before.empty() : at == 0) continue;
          std::vector<std::uint32_t> values = batch;
          // A repeat of the value just before, which the bits still hold in
          // a register, or of any earlier one.
          values[at] = of_the_set ? before[at % before.size()] : values[at % 2 == 0 ? at - 1 : random() % at];
          // A repeat later in the batch must not hide the first.
          if (!before.empty()) values[batch_size - 1] = before[0];
          auto set = fresh_set();
          ASSERT_EQ(set->batch_top(), f.largest);
          ASSERT_EQ(set->insert_batch(offsets_of(values).data(), values.size()), at)
              << "repeat at " << at << (of_the_set ? " of the set" : " of the batch");
          for (std::size_t i = 0; i < at; ++i) ASSERT_TRUE(set->contains(values[i]));
        }
      }
    }
  }
}

// A batch that steps by one from its first value, down or up, as a zigzag
// case's differences do, goes in as one range: bits set a word at a time,
// bytes a vector at a time. Each row is such a run: where its lowest offset
// lies (at a word's edge, inside a word, or against the map's last offset)
// and how long it is, so that it spans one word of bits, two, three, or as
// many as a batch of tuning::batch_max reaches. For each form that takes
// batches, in a fresh set whose values before the batch lie away from the run:
// the run whole; one value of it in the set before, at every position (and a
// later one too, which must not hide it); a repeat of an earlier value of
// the batch at every position; and a value moved by a whole word, or by one
// out of the run to a value that is free, which is no run and no repeat.
// The expected index comes from inserting the values one at a time into a
// std::set.
TEST(DifferenceSet, InsertBatchSetsRunsWhole) {
  struct map_form {
    const char* name;
    std::uint32_t largest;
    // Every row, every position of a run of up to 65 values and those of a
    // longer one at its ends and at words' edges; or, as a fresh set of this
    // size costs its table and its map each time, only two lengths of the
    // runs that end at the map's last word, and the positions at their ends.
    bool every_case;
  };
  constexpr std::uint32_t batch_max = static_cast<std::uint32_t>(tuning::batch_max);
  for (const map_form m : {map_form{"inline bytes", inline_top, true}, map_form{"flat bytes", flat_bytes_top, true},
                           map_form{"the smallest flat map of bits", flat_bytes_top + 1, true},
                           map_form{"the flat map of bits of a case of 10^7 values", ten_million_top, false}}) {
    SCOPED_TRACE(m.name);
    const std::uint32_t top = m.largest;  // the offsets are 0 to top - 1
    // Values that take the set to its map, from the middle third of its
    // range: the rows' runs start below them or end above them.
    std::mt19937 random(31);
    const std::vector<std::uint32_t> middle = shuffled(range(top / 3 + 1, 2 * (top / 3)), random);
    const std::size_t needed = values_until_batches(middle, top);
    if (needed == SIZE_MAX) {
      std::printf("DifferenceSet: this tuning does not take a set of %u values to its map by values of its middle\n",
                  top);
      continue;
    }
    const std::vector<std::uint32_t> before(middle.begin(), middle.begin() + static_cast<std::ptrdiff_t>(needed));
    const std::set<std::uint32_t> in_set(before.begin(), before.end());

    struct run_row {
      std::string name;
      std::uint32_t low;  // the run's lowest offset
      std::uint32_t length;
    };
    std::vector<run_row> rows;
    const std::set<std::uint32_t> lengths =
        m.every_case ? std::set<std::uint32_t>{2u, 3u, 63u, 64u, 65u, 128u, batch_max - 1, batch_max}
                     : std::set<std::uint32_t>{65u, batch_max};
    for (const std::uint32_t length : lengths) {
      if (length < 2 || length > batch_max || length > top / 3) continue;
      const std::string of = std::to_string(length) + " values ";
      rows.push_back({of + "up to the map's last offset", top - length, length});
      rows.push_back({of + "up to the one before it", top - length - 1, length});
      if (!m.every_case) continue;
      rows.push_back({of + "from offset 0", 0, length});
      rows.push_back({of + "from offset 1", 1, length});
      rows.push_back({of + "from offset 63, a word's last bit", 63, length});
      rows.push_back({of + "from offset 64, a word's first bit", 64, length});
      rows.push_back({of + "from offset 65", 65, length});
    }
    for (const run_row& r : rows) {
      // A set of few values has no room for the runs from offset 63 on.
      if (r.low + r.length > top) continue;
      for (const bool down : {true, false}) {
        const std::uint32_t words = (r.low + r.length - 1) / 64 - r.low / 64 + 1;
        SCOPED_TRACE(r.name + (down ? ", down" : ", up") + ", over " + std::to_string(words) + " words");
        std::vector<std::uint32_t> run(r.length);  // values, not offsets
        for (std::uint32_t i = 0; i < r.length; ++i) run[i] = (down ? r.low + r.length - 1 - i : r.low + i) + 1;
        // Inserts held, then batch, into a fresh set, and checks its result
        // against the values one at a time; when the batch went in whole,
        // the set holds exactly the values so far, its run's neighbours not.
        const auto check = [&](const std::vector<std::uint32_t>& held, const std::vector<std::uint32_t>& batch,
                               const std::string& what) {
          SCOPED_TRACE(what);
          // The values in the set besides those of in_set.
          std::set<std::uint32_t> model(held.begin(), held.end());
          const auto has = [&](std::uint32_t v) { return in_set.count(v) == 1 || model.count(v) == 1; };
          std::size_t expected = batch.size();
          for (std::size_t i = 0; i < batch.size(); ++i) {
            if (has(batch[i])) {
              expected = i;
              break;
            }
            model.insert(batch[i]);
          }
          difference_set set(m.largest);
          for (const std::uint32_t v : before) set.insert(v);
          for (const std::uint32_t v : held) set.insert(v);
          ASSERT_EQ(set.batch_top(), m.largest);
          std::vector<std::uint32_t> offsets = batch;
          for (std::uint32_t& v : offsets) --v;
          ASSERT_EQ(set.insert_batch(offsets.data(), offsets.size()), expected);
          for (std::size_t i = 0; i < expected; ++i) ASSERT_TRUE(set.contains(batch[i])) << batch[i];
          if (expected < batch.size()) return;
          ASSERT_EQ(set.size(), in_set.size() + model.size());
          ASSERT_EQ(set.validate(), "");
          for (const std::uint32_t probe : {r.low, r.low + r.length + 1}) {
            if (probe >= 1 && probe <= m.largest) {
              ASSERT_EQ(set.contains(probe), has(probe)) << probe;
            }
          }
        };
        check({}, run, "the run whole");
        std::vector<std::uint32_t> positions;
        for (std::uint32_t at = 0; at < r.length; ++at) {
          const bool at_edge = at < 2 || at + 2 >= r.length || (m.every_case && (at + 1) % 64 <= 2);
          if (at_edge || (m.every_case && r.length <= 65)) {
            positions.push_back(at);
          }
        }
        for (const std::uint32_t at : positions) {
          const std::string where = " at " + std::to_string(at);
          check({run[at]}, run, "in the set before the batch" + where);
          if (at + 1 < r.length) check({run[r.length - 1], run[at]}, run, "in the set before, a later one too" + where);
          if (at == 0) continue;
          std::vector<std::uint32_t> repeat = run;
          repeat[at] = run[at % 2 == 0 ? at - 1 : 0];
          check({}, repeat, "a repeat of the batch" + where);
          // A value a word away, or one past the run's other end: free
          // values, none of them in the run.
          const auto is_free = [&](std::uint32_t v) {
            return v >= 1 && v <= m.largest && in_set.count(v) == 0 && std::find(run.begin(), run.end(), v) == run.end();
          };
          std::vector<std::uint32_t> moved = run;
          for (const std::uint32_t word_away : {run[at] + 64, run[at] - 64}) {
            if (!is_free(word_away)) continue;
            moved[at] = word_away;
            check({}, moved, "a value moved by a word" + where);
            break;
          }
          // Just below the run's lowest value, or just above its highest.
          const std::uint32_t outside = down ? r.low : r.low + r.length + 1;
          if (is_free(outside)) {
            moved[at] = outside;
            check({}, moved, "a value moved out of the run" + where);
          }
        }
      }
    }
  }
}

// The bytes tell a batch's own values from those before it by a tag per
// batch, which runs out after 254 batches and starts again: a repeat must be
// found where it is in every batch around that turn, whether it repeats a
// value of the batch before, one of the first batch, or one of its own. In
// the largest set of bytes there is: a flat map of bytes, the values from
// the top down that take the set to it inserted first, or where this tuning
// never takes that set to its map, the inline bytes.
TEST(DifferenceSet, InsertBatchFindsRepeatsAcrossTagTurns) {
  std::vector<std::uint32_t> from_the_top = range(1, flat_bytes_top);
  std::reverse(from_the_top.begin(), from_the_top.end());
  std::size_t needed = values_until_batches(from_the_top, flat_bytes_top);
  const std::uint32_t largest = needed == SIZE_MAX ? inline_top : flat_bytes_top;
  if (needed == SIZE_MAX) needed = 0;
  // The batches take values from 1 up to below those from the top: two a
  // batch, or one if batches hold one, then a last batch of up to three new
  // values, the repeat and one new value more.
  const std::size_t room = largest - needed;
  const std::size_t per_batch = std::min<std::size_t>(2, tuning::batch_max);
  const std::size_t fresh = std::min<std::size_t>(3, tuning::batch_max - 1);
  const std::size_t last_count = std::min<std::size_t>(fresh + 2, tuning::batch_max);
  bool any = false;
  for (const std::size_t batches_before : {std::size_t{252}, std::size_t{253}, std::size_t{254}, std::size_t{255},
                                           std::size_t{256}, std::size_t{508}, std::size_t{509}}) {
    if (per_batch * batches_before + fresh + 1 > room) {
      std::printf("DifferenceSet: a set of %u values holds no %zu batches and one more\n", largest, batches_before);
      continue;
    }
    any = true;
    for (const int kind : {0, 1, 2}) {
      // A batch of one value holds no repeat of its own.
      if (kind == 2 && fresh == 0) continue;
      SCOPED_TRACE("after " + std::to_string(batches_before) + " batches, a repeat of " +
                   (kind == 0 ? "the batch before" : kind == 1 ? "the first batch" : "its own value"));
      difference_set set(largest);
      for (std::size_t i = 0; i < needed; ++i) ASSERT_TRUE(set.insert(from_the_top[i]));
      ASSERT_EQ(set.batch_top(), largest);
      std::uint32_t next = 1;  // the next new value
      for (std::size_t b = 0; b < batches_before; ++b) {
        std::uint32_t offsets[2];
        for (std::size_t j = 0; j < per_batch; ++j) offsets[j] = next++ - 1;
        ASSERT_EQ(set.insert_batch(offsets, per_batch), per_batch) << "batch " << b;
      }
      EXPECT_EQ(set.validate(), "");
      const std::uint32_t repeat =
          kind == 0 ? next - static_cast<std::uint32_t>(per_batch) : kind == 1 ? 1 : next;
      std::vector<std::uint32_t> offsets;
      for (std::uint32_t v = next; v < next + fresh; ++v) offsets.push_back(v - 1);
      offsets.push_back(repeat - 1);
      offsets.push_back(static_cast<std::uint32_t>(next + fresh) - 1);
      EXPECT_EQ(set.insert_batch(offsets.data(), last_count), fresh);
    }
  }
  if (!any) GTEST_SKIP() << "no set of bytes in this tuning holds 252 batches";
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
    const std::size_t before = heap_in_use(), mapped_before = mapped_bytes();
    difference_set set(largest);
    for (std::uint32_t v = 1; v <= std::min(largest, inline_top + 1); ++v) ASSERT_TRUE(set.insert(v));
    EXPECT_EQ(heap_in_use() != before || mapped_bytes() != mapped_before, allocates);
  }
}

// What insert and insert_batch need of their callers is checked where
// preconditions are (Debug, sanitizer and fuzz builds, and JOLLY_CHECKS): a
// value outside 1 to largest, a batch's value above batch_top(), or a batch
// of no values or of more than tuning::batch_max ends the program, naming
// the condition.
TEST(DifferenceSet, PreconditionsAreChecked) {
#if !defined(JOLLY_CHECKS)
  GTEST_SKIP() << "this build does not check preconditions";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A set whose batches take its inline bytes alone, whatever the tuning.
  constexpr std::uint32_t largest = flat_bytes_top + 1;
  const std::vector<std::uint32_t> too_many(tuning::batch_max + 1, 0);
  const std::uint32_t first[] = {0};
  const std::uint32_t above_top[] = {inline_top};
  EXPECT_DEATH(difference_set(largest).insert(0), "precondition failed: value >= 1");
  EXPECT_DEATH(difference_set(largest).insert(largest + 1), "precondition failed: value >= 1");
  EXPECT_DEATH(difference_set(largest).insert_batch(above_top, 1), "precondition failed: all_below");
  EXPECT_DEATH(difference_set(largest).insert_batch(first, 0), "precondition failed: count >= 1");
  EXPECT_DEATH(difference_set(largest).insert_batch(too_many.data(), too_many.size()),
               "precondition failed: count >= 1");
  // Within them, nothing is reported.
  difference_set set(largest);
  EXPECT_TRUE(set.insert(largest));
  EXPECT_EQ(set.insert_batch(first, 1), 1u);
#endif
}

}  // namespace
}  // namespace jolly
