// The case loop: counts in, verdict lines out.
#pragma once

#include "byte_io.h"
#include "input_stream.h"

namespace jolly {

enum class run_end {
  done,         // no further count could be read, or the input data failed
  read_error,   // the byte source failed
  write_error,  // the sink failed
};

struct run_result {
  run_end end;
  int error;  // errno of the failure; 0 when done
};

// Reads counts from in until one cannot be read, judging each case and writing
// its verdict line, "Jolly\n" or "Not jolly\n", to out with one write before
// the next count is read. A case during which the input fails still gets its
// verdict line; the run ends after it. Stops at once when out fails.
run_result run_cases(input_stream& in, byte_sink& out);

}  // namespace jolly
