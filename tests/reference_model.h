// The reference model: the case loop written as plainly as the standard
// library allows, over std::istream, std::set and istream::ignore. It is the
// oracle that the differential test and the fuzz target hold the shipped loop
// to; it is never part of the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jolly::reference {

struct run_outcome {
  std::string verdicts;                   // "Jolly\n" / "Not jolly\n" lines, in order
  std::vector<std::int32_t> counts;       // the count of each judged case
  std::vector<std::uint64_t> count_ends;  // bytes consumed when each count had been read
  std::vector<std::uint64_t> case_ends;   // bytes consumed when each verdict was known
  std::uint64_t consumed;                 // bytes consumed by the whole run
  bool at_end;                            // the stream's end-of-file flag when the run ended
  bool failed;                            // and its failure flag
};

// Runs the whole case loop over input: reads a count with >> into a 32-bit
// integer and stops when the stream is not good afterwards; otherwise judges
// the case and writes its verdict line. A case of count 2 or more any of whose
// value reads fails is not jolly; a count below 2 reads its first value and is
// jolly whatever that read does. After a difference that rules a case out the
// rest of the line is ignored up to and including its line feed.
run_outcome run(std::string_view input);

}  // namespace jolly::reference
