// The write floor: the read floor plus what every filter with one verdict per
// line must pay, one write(2) of a verdict-sized line per input line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main() {
  static char buffer[1 << 16];
  static constexpr char verdict[] = "Jolly\n";
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::perror("write_floor: read error"), 1;
    if (got == 0) break;
    const char* end = buffer + got;
    for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p) {
      while (::write(STDOUT_FILENO, verdict, sizeof verdict - 1) < 0) {
        if (errno != EINTR) return std::perror("write_floor: write error"), 1;
      }
    }
  }
  return 0;
}
