// The program a skilled programmer writes for speed, to hold jolly to: the
// whole input read at once (one read(2) into a buffer of the file's size
// where it is a file), a hand-written integer parser over a 0-terminated
// buffer, one bitmap of n bits per case allocated for that case, one write(2)
// per verdict. It follows jolly's rules on the benchmarks' inputs (decimal
// integers within 32 bits, separated by white space, a failing case's line
// skipped) and gives the same verdicts there; it does not try to match jolly
// on malformed input.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool is_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Skips white space, then reads an optional sign and digits into value and
// moves p past them. False when there is no number there. The buffer ends
// with a 0 byte, which stops every loop.
bool read_int(const char*& p, std::int64_t& value) {
  while (is_space(*p)) ++p;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  unsigned digit = static_cast<unsigned char>(*p - '0');
  if (digit > 9) return false;
  std::int64_t magnitude = 0;
  do {
    magnitude = magnitude * 10 + digit;
    digit = static_cast<unsigned char>(*++p - '0');
  } while (digit <= 9);
  value = negative ? -magnitude : magnitude;
  return true;
}

void write_verdict(bool jolly) {
  static constexpr char yes[] = "Jolly\n", no[] = "Not jolly\n";
  const char* text = jolly ? yes : no;
  const std::size_t size = jolly ? sizeof yes - 1 : sizeof no - 1;
  while (::write(STDOUT_FILENO, text, size) < 0) {
    if (errno != EINTR) std::exit(1);
  }
}

// All of standard input, 0-terminated; its size in size.
char* read_all(std::size_t& size) {
  struct stat info;
  std::size_t capacity = ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)
                             ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t{1} << 20;
  auto* data = static_cast<char*>(std::malloc(capacity));
  size = 0;
  for (;;) {
    if (size + 1 >= capacity) data = static_cast<char*>(std::realloc(data, capacity *= 2));
    const ssize_t got = ::read(STDIN_FILENO, data + size, capacity - 1 - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) std::exit(1);
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  data[size] = 0;
  return data;
}

}  // namespace

int main() {
  std::size_t size = 0;
  char* const data = read_all(size);
  const char* p = data;
  const char* const end = data + size;
  for (;;) {
    std::int64_t n = 0;
    // A count with nothing after it, not even a line feed, is dropped.
    if (!read_int(p, n) || p == end) break;
    std::int64_t previous = 0;
    const bool first = read_int(p, previous);
    const std::int64_t largest = n - 1;
    bool jolly = first || largest < 1;
    // The run ends after the verdict of a case whose values ran out.
    bool input_ended = !first;
    if (first && largest >= 1) {
      auto* seen = static_cast<std::uint64_t*>(std::calloc(static_cast<std::size_t>(largest + 63) / 64, 8));
      for (std::int64_t taken = 0; taken < largest; ++taken) {
        std::int64_t current = 0;
        if (!read_int(p, current)) {
          jolly = false;
          input_ended = true;
          break;
        }
        const std::int64_t d = current > previous ? current - previous : previous - current;
        const std::uint64_t bit = std::uint64_t{1} << ((d - 1) & 63);
        if (d < 1 || d > largest || (seen[(d - 1) >> 6] & bit) != 0) {
          jolly = false;
          const void* line_feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
          p = line_feed != nullptr ? static_cast<const char*>(line_feed) + 1 : end;
          break;
        }
        seen[(d - 1) >> 6] |= bit;
        previous = current;
      }
      std::free(seen);
    }
    write_verdict(jolly);
    if (input_ended) break;
  }
  std::free(data);
  return 0;
}
