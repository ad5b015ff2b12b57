#include "case_loop.h"

#include <cerrno>
#include <string_view>

#include "judge_case.h"

namespace jolly {

run_result run_cases(input_stream& in, byte_sink& out) {
  while (!in.failed()) {
    std::int32_t n = 0;
    // A count whose digits run to the very end of the input leaves the
    // stream at its end: such a count is dropped, not judged.
    if (!in.read_int(n) || !in.good()) break;
    const bool jolly = judge_case(in, n);
    // Views of the literals, so that no run of the loop measures them.
    constexpr std::string_view yes = "Jolly\n", no = "Not jolly\n";
    if (!write_all(out, jolly ? yes : no)) return {run_end::write_error, errno};
  }
  if (in.lost()) return {run_end::read_error, in.error()};
  return {run_end::done, 0};
}

}  // namespace jolly
