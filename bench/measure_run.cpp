// Runs one program and reports its wall time and peak resident memory:
//
//   measure_run PROGRAM [ARGUMENT...]
//
// Standard input, output and error pass through to PROGRAM. One line goes to
// file descriptor 3: wall seconds, peak RSS in KiB, user seconds, system
// seconds and the wait status. The runner measures through this launcher
// because a child's peak RSS starts from that of the process it was spawned
// from: spawned from the Python runner, every program would show the runner's
// tens of megabytes. This launcher holds about a megabyte, less than any
// program it measures.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: measure_run PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  // The report descriptor is ours, not the program's.
  if (::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) {
    std::perror("measure_run: descriptor 3");
    return 2;
  }
  timespec start{}, stop{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ); error != 0) {
    errno = error;
    std::perror("measure_run: spawn");
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure_run: wait");
      return 2;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &stop);
  ::dprintf(3, "%.9f %ld %.6f %.6f %d\n", seconds(stop) - seconds(start), usage.ru_maxrss,
            seconds(usage.ru_utime), seconds(usage.ru_stime), status);
  return 0;
}
