// The read floor: the least a filter of this input can do. Reads standard
// input in large blocks, looks at every byte once (counting line feeds with
// memchr) and prints the count.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main() {
  static char buffer[1 << 16];
  unsigned long lines = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::perror("read_floor: read error"), 1;
    if (got == 0) break;
    const char* end = buffer + got;
    for (const char* p = buffer; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
      ++lines;
  }
  std::printf("%lu\n", lines);
  return 0;
}
