/* The start-up floor: a C program that reads standard input to its end and
 * exits, and does nothing else. What jolly spends on the empty input is
 * measured against it. */
#include <errno.h>
#include <unistd.h>

int main(void) {
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    return got < 0;
  }
}
