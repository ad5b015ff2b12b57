// Writes inputs for the platform tests, each beside the verdicts the
// reference model gives for it, so that a binary built for another processor
// or architecture can be held to the same bytes without running any code of
// this build there:
//
//   jolly_test_inputs DIR COUNT [SEED]
//
// DIR/generated-<i>.txt for i < COUNT are short streams of every kind of case
// and token (input_generator.h); DIR/shape-<n>-<kind>.txt are long cases
// (case_shapes.h) at the sizes where the reader's batches and the set's forms
// change. Each has its DIR/<name>.expected. The same seed writes the same
// bytes on every platform.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "case_shapes.h"
#include "input_generator.h"
#include "reference_model.h"

namespace {

bool write_pair(const std::string& dir, const std::string& name, const std::string& input) {
  std::ofstream text(dir + "/" + name + ".txt", std::ios::binary);
  std::ofstream expected(dir + "/" + name + ".expected", std::ios::binary);
  text << input;
  expected << jolly::reference::run(input).verdicts;
  return static_cast<bool>(text) && static_cast<bool>(expected);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s DIR COUNT [SEED]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t count = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 0x706c6174;
  for (std::uint64_t i = 0; i < count; ++i) {
    jolly::testing::random_bits random(jolly::testing::mix_seed(seed, i));
    jolly::testing::input_generator generator(random.next());
    if (!write_pair(dir, "generated-" + std::to_string(i), generator.make())) return 1;
  }
  using jolly::testing::shape_kind;
  using jolly::testing::shape_order;
  const std::vector<std::int64_t> sizes = jolly::testing::lengths_and_set_edges({10, 100, 1000, 100000});
  static constexpr const char* kind_names[] = {"jolly", "nearly", "early"};
  jolly::testing::random_bits random(seed);
  for (const std::int64_t n : sizes) {
    for (unsigned kind = 0; kind < 3; ++kind) {
      const jolly::testing::case_shape shape{n, kind == 1 ? shape_order::descending : shape_order::random,
                                             static_cast<shape_kind>(kind), n == 1000};
      const std::string name = "shape-" + std::to_string(n) + "-" + kind_names[kind];
      if (!write_pair(dir, name, jolly::testing::make_cases(shape, 2 * n, random))) return 1;
    }
  }
  return 0;
}
