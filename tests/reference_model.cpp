/*
 * Judges cases one after another from a single stream whose flags carry control between the loop
 * and the judge: a failed value read still yields a verdict, then ends the loop.
 */
#include "reference_model.h"

#include <ios>
#include <limits>
#include <locale>
#include <set>
#include <sstream>

namespace jolly::reference {
namespace {

bool judge_case(std::istream& in, std::int32_t n) {
  const std::int64_t largest = std::int64_t{n} - 1;
  std::int32_t previous = 0;
  in >> previous;
  // Comes before the failure check, so a count below 2 is jolly even with its value missing.
  if (largest < 1) return true;
  if (in.fail()) return false;
  std::set<std::int32_t> seen;
  for (std::int64_t taken = 0; taken < largest; ++taken) {
    std::int32_t current = 0;
    in >> current;
    if (in.fail()) return false;
    // Widened first, since two 32-bit values can lie 4294967295 apart.
    const std::int64_t step = std::int64_t{current} - previous;
    const std::int64_t difference = step < 0 ? -step : step;
    if (difference < 1 || difference > largest || !seen.insert(static_cast<std::int32_t>(difference)).second) {
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return false;
    }
    previous = current;
  }
  // Here n - 1 distinct differences within 1 to n - 1 must cover that range: 1 4 2 3 gives 3, 2,
  // 1.
  return true;
}

// Bytes consumed so far, asked of the buffer itself, which answers whatever
// the stream's flags are.
std::uint64_t position(std::istringstream& in) {
  return static_cast<std::uint64_t>(in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

}  // namespace

run_outcome run(std::string_view input) {
  std::istringstream in{std::string(input)};
  in.imbue(std::locale::classic());
  run_outcome outcome{{}, {}, {}, {}, 0, false, false};
  while (!in.fail()) {
    std::int32_t n = 0;
    in >> n;
    // A count touching the end of input sets eofbit, so a final "3" with no byte after it gets no
    // verdict.
    if (!in.good()) break;
    outcome.counts.push_back(n);
    outcome.count_ends.push_back(position(in));
    outcome.verdicts += judge_case(in, n) ? "Jolly\n" : "Not jolly\n";
    outcome.case_ends.push_back(position(in));
  }
  outcome.consumed = position(in);
  outcome.at_end = in.eof();
  outcome.failed = in.fail();
  return outcome;
}

}  // namespace jolly::reference
