// Microbenchmarks of jolly's two hot paths: integer extraction through
// input_stream, and insertion into difference_set, each beside the standard
// library doing the same work. Every iteration builds its state anew and checks
// its result, so the compiler cannot drop the work and a wrong answer stops the
// run instead of producing a figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "byte_io.h"
#include "difference_set.h"
#include "input_stream.h"

namespace {

// A byte source over text in memory that hands out as much as it is asked
// for, as read(2) does on a regular file: a copy, and no system call.
class memory_source final : public jolly::byte_source {
 public:
  explicit memory_source(const std::string& text) : text_(text) {}

  ssize_t read_some(char* buf, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

// Numbers of three shapes, as they appear in the cases.
enum number_shape : int { small_numbers, zigzag_numbers, full_range_numbers };

struct number_text {
  std::string text;
  std::size_t count = 0;
  std::uint64_t sum = 0;  // of the values as unsigned 32-bit, wrapping
};

// 2^20 space-separated numbers of one shape, seeded.
const number_text& numbers(int shape) {
  static number_text cache[3];
  number_text& made = cache[static_cast<std::size_t>(shape)];
  if (made.count != 0) return made;
  constexpr std::size_t count = std::size_t{1} << 20;
  std::mt19937_64 rng(static_cast<std::uint64_t>(shape));
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t value = 0;
    switch (shape) {
      case small_numbers: value = static_cast<std::int64_t>(rng() % 1000); break;
      case zigzag_numbers: value = i % 2 == 0 ? std::int64_t(i / 2) : std::int64_t(9'999'999 - i / 2); break;
      default: value = static_cast<std::int32_t>(static_cast<std::uint32_t>(rng())); break;
    }
    made.text += std::to_string(value);
    made.text += i % 16 == 15 ? '\n' : ' ';
    made.sum += static_cast<std::uint32_t>(value);
  }
  made.count = count;
  return made;
}

void report_numbers(benchmark::State& state, const number_text& input) {
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(input.text.size()));
  state.counters["time_per_number"] = benchmark::Counter(
      static_cast<double>(iterations) * static_cast<double>(input.count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void read_int_input_stream(benchmark::State& state) {
  const number_text& input = numbers(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    memory_source source(input.text);
    jolly::input_stream in(source);
    std::size_t count = 0;
    std::uint64_t sum = 0;
    for (std::int32_t value = 0; in.read_int(value); ++count) sum += static_cast<std::uint32_t>(value);
    benchmark::DoNotOptimize(sum);
    if (count != input.count || sum != input.sum) {
      state.SkipWithError("input_stream read the numbers wrong");
      break;
    }
  }
  report_numbers(state, input);
}

void read_int_istringstream(benchmark::State& state) {
  const number_text& input = numbers(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::istringstream in(input.text);
    std::size_t count = 0;
    std::uint64_t sum = 0;
    for (std::int32_t value = 0; in >> value; ++count) sum += static_cast<std::uint32_t>(value);
    benchmark::DoNotOptimize(sum);
    if (count != input.count || sum != input.sum) {
      state.SkipWithError("istringstream read the numbers wrong");
      break;
    }
  }
  report_numbers(state, input);
}

// Orders of insertion.
enum insert_order : int {
  descending,  // n-1 down to 1: the order of the zigzag jolly case
  shuffled,    // 1 to n-1 in random order: a jolly case of shuffled differences
  sparse,      // distinct random values from the whole 32-bit range
};

const std::vector<std::uint32_t>& values_to_insert(int order, std::int64_t n) {
  static std::vector<std::uint32_t> made;
  static int made_order = -1;
  static std::int64_t made_n = -1;
  if (made_order == order && made_n == n) return made;
  made.clear();
  std::mt19937_64 rng(static_cast<std::uint64_t>(order * 1000 + n));
  if (order == sparse) {
    std::set<std::uint32_t> distinct;
    while (distinct.size() < static_cast<std::size_t>(n - 1)) {
      const auto value = static_cast<std::uint32_t>(rng());
      if (value != 0 && distinct.insert(value).second) made.push_back(value);
    }
  } else {
    for (std::int64_t v = n - 1; v >= 1; --v) made.push_back(static_cast<std::uint32_t>(v));
    if (order == shuffled) std::shuffle(made.begin(), made.end(), rng);
  }
  made_order = order;
  made_n = n;
  return made;
}

bool insert_into(jolly::difference_set& set, std::uint32_t value) { return set.insert(value); }
bool insert_into(std::set<std::uint32_t>& set, std::uint32_t value) { return set.insert(value).second; }

// A set for values 1 to largest, as its case would make it.
template <typename Set>
Set make_set(std::uint32_t largest) {
  if constexpr (std::is_same_v<Set, jolly::difference_set>) {
    return Set(largest);
  } else {
    return Set();
  }
}

template <typename Set>
void insert(benchmark::State& state) {
  const std::vector<std::uint32_t>& values = values_to_insert(static_cast<int>(state.range(0)), state.range(1));
  // The range a case of n values allows; sparse values come from all of 32 bits.
  const std::uint32_t largest = state.range(0) == sparse ? UINT32_MAX : static_cast<std::uint32_t>(state.range(1) - 1);
  for (auto _ : state) {
    Set set = make_set<Set>(largest);
    std::size_t added = 0;
    for (std::uint32_t value : values) added += insert_into(set, value) ? 1u : 0u;
    // Every value once more: each must be found already there.
    for (std::uint32_t value : values) added += insert_into(set, value) ? 1u : 0u;
    benchmark::DoNotOptimize(added);
    if (added != values.size()) {
      state.SkipWithError("the set lost or doubled a value");
      break;
    }
  }
  state.counters["time_per_insert"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2.0 * static_cast<double>(values.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Insertion a batch at a time, as a case does once its batches are full:
// the values, each less one, tuning::batch_max at a time, once the set takes
// batches of all its values (until then, one at a time). Dense orders only:
// the sparse values never reach a flat map.
void insert_batches(benchmark::State& state) {
  const std::vector<std::uint32_t>& values = values_to_insert(static_cast<int>(state.range(0)), state.range(1));
  const auto largest = static_cast<std::uint32_t>(state.range(1) - 1);
  std::vector<std::uint32_t> offsets(values);
  for (std::uint32_t& offset : offsets) --offset;
  for (auto _ : state) {
    jolly::difference_set set(largest);
    std::size_t added = 0, at = 0;
    for (; at < values.size() && set.batch_top() != largest; ++at) added += set.insert(values[at]) ? 1u : 0u;
    while (at < values.size()) {
      const std::size_t count = std::min(jolly::tuning::batch_max, values.size() - at);
      added += set.insert_batch(offsets.data() + at, count);
      at += count;
    }
    benchmark::DoNotOptimize(added);
    if (added != values.size()) {
      state.SkipWithError("the set lost a value of a batch");
      break;
    }
  }
  state.counters["time_per_insert"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(values.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void insert_batch_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"order", "n"});
  // 16,386 values: the smallest map of bits; 10^6: a map the second-level
  // cache holds; 10^7: one beyond it.
  for (int order : {descending, shuffled}) {
    for (std::int64_t n : {16'386, 1'000'000, 10'000'000}) b->Args({order, n});
  }
}

void number_shapes(benchmark::internal::Benchmark* b) {
  b->ArgName("shape")->Arg(small_numbers)->Arg(zigzag_numbers)->Arg(full_range_numbers);
}

// Dense sets up to 10^7 values for the difference set; the balanced tree stops
// at 10^6, where one iteration of it already takes a second.
void insert_cases(benchmark::internal::Benchmark* b, std::int64_t dense_top) {
  b->ArgNames({"order", "n"});
  for (int order : {descending, shuffled}) {
    for (std::int64_t n : {1'000, 100'000, 1'000'000, 10'000'000}) {
      if (n <= dense_top) b->Args({order, n});
    }
  }
  for (std::int64_t n : {1'000, 100'000, 1'000'000}) b->Args({sparse, n});
}

void insert_cases_difference_set(benchmark::internal::Benchmark* b) { insert_cases(b, 10'000'000); }
void insert_cases_std_set(benchmark::internal::Benchmark* b) { insert_cases(b, 1'000'000); }

}  // namespace

BENCHMARK(read_int_input_stream)->Apply(number_shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(read_int_istringstream)->Apply(number_shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(insert<jolly::difference_set>)->Apply(insert_cases_difference_set)->Unit(benchmark::kMillisecond);
BENCHMARK(insert<std::set<std::uint32_t>>)->Apply(insert_cases_std_set)->Unit(benchmark::kMillisecond);
BENCHMARK(insert_batches)->Apply(insert_batch_cases)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
