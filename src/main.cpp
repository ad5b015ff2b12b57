// jolly: reads cases from standard input and writes "Jolly" or "Not jolly"
// for each, one line per case, as soon as it is judged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "byte_io.h"
#include "case_loop.h"
#include "input_stream.h"

namespace {

[[noreturn]] void fail(const char* what, int error) {
  std::fprintf(stderr, "jolly: %s: %s\n", what, std::strerror(error));
  std::exit(1);
}

[[noreturn]] void out_of_memory() {
  static constexpr char message[] = "jolly: out of memory\n";
  // No allocation on this path: write(2) directly, then leave.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  ::_exit(1);
}

}  // namespace

int main() {
  std::set_new_handler(out_of_memory);
  jolly::fd_source source(STDIN_FILENO);
  jolly::fd_sink sink(STDOUT_FILENO);
  jolly::input_stream in(source);
  const jolly::run_result result = jolly::run_cases(in, sink);
  jolly::give_back(STDIN_FILENO, in.unread());
  if (result.end == jolly::run_end::read_error) fail("read error", result.error);
  if (result.end == jolly::run_end::write_error) fail("write error", result.error);
  return 0;
}
