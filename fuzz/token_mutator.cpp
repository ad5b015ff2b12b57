// A structure-aware mutator for libFuzzer: it reads an input as a stream of
// tokens (numbers with their signs, runs of white space, other bytes) and
// changes a few of them the way case streams go wrong, so that long cases
// stay mostly well-formed and reach the reader's batches and blocks instead
// of failing at their first values. One call in four is plain byte mutation
// (LLVMFuzzerMutate), and so is every call when JOLLY_FUZZ_MUTATOR=bytes is
// set, which is how the campaign compares the two.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "digits.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

// The tests' random_bits lives in an instrumented file; this one is inline
// here, so the mutator runs none of the code under test.
class random_bits {
 public:
  explicit random_bits(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

enum class kind { number, space, other };

struct token {
  kind what;
  std::string text;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
using jolly::detail::is_space;

// A number is an optional sign and its digits; a sign alone is "other".
std::vector<token> tokens_of(const std::uint8_t* data, std::size_t size) {
  std::vector<token> out;
  const char* p = reinterpret_cast<const char*>(data);
  const char* const end = p + size;
  while (p != end) {
    const char* start = p;
    kind what = kind::other;
    if ((*p == '-' || *p == '+') && p + 1 != end && is_digit(p[1])) ++p;
    if (is_digit(*p)) {
      what = kind::number;
      while (p != end && is_digit(*p)) ++p;
    } else if (is_space(*p)) {
      what = kind::space;
      while (p != end && is_space(*p)) ++p;
    } else {
      ++p;
    }
    out.push_back({what, std::string(start, p)});
  }
  return out;
}

// The value of a number token, saturated far outside 32 bits.
std::int64_t value_of(const std::string& text) {
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (is_digit(c) && magnitude < (std::int64_t{1} << 40)) magnitude = magnitude * 10 + (c - '0');
  }
  return text[0] == '-' ? -magnitude : magnitude;
}

std::vector<std::size_t> numbers_in(const std::vector<token>& tokens) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].what == kind::number) at.push_back(i);
  return at;
}

// A number token's longest text in a jolly case of at most n values: its
// first value lies within a million of 0 and each value after moves toward
// 0 by a difference below n, so that none lies further out than its first
// by more than n.
std::size_t longest_value(std::size_t n) { return 1 + std::to_string(1000000 + n).size(); }

// The most bytes of jolly_line(n): the count, each value after a blank,
// the line feed.
std::size_t line_bytes(std::size_t n) { return std::to_string(n).size() + n * (1 + longest_value(n)) + 1; }

// A jolly case of n values, its differences in random order, on a line of
// its own: long, well-formed material for the other mutations to spoil, made
// of the tokens they edit (numbers with blanks between them).
std::vector<token> jolly_line(std::size_t n, random_bits& random) {
  std::vector<std::int64_t> differences;
  for (std::size_t d = 1; d < n; ++d) differences.push_back(static_cast<std::int64_t>(d));
  for (std::size_t i = differences.size(); i > 1; --i) std::swap(differences[i - 1], differences[random.below(i)]);
  std::int64_t value = static_cast<std::int64_t>(random.below(2000001)) - 1000000;
  std::vector<token> line = {
      {kind::number, std::to_string(n)}, {kind::space, " "}, {kind::number, std::to_string(value)}};
  for (const std::int64_t d : differences) {
    value += value > 0 ? -d : d;
    line.push_back({kind::space, " "});
    line.push_back({kind::number, std::to_string(value)});
  }
  line.push_back({kind::space, "\n"});
  return line;
}

std::size_t bytes_of(const std::vector<token>& tokens) {
  std::size_t bytes = 0;
  for (const token& t : tokens) bytes += t.text.size();
  return bytes;
}

// Changes tokens once. A long case it adds fits in max_size bytes with the
// rest of the text; any other change may go past them, and the caller
// undoes it.
void mutate_once(std::vector<token>& tokens, std::size_t max_size, random_bits& random) {
  static const char* const limits[] = {"2147483647", "2147483648",  "-2147483648", "-2147483649", "4294967295",
                                       "4294967296", "+2147483647", "-0",          "0",           "99999999999"};
  static const char* const spaces[] = {" ", "\t", "\n", "\r\n", "\v", "\f", "  ", "\n\n", " \t "};
  const std::vector<std::size_t> numbers = numbers_in(tokens);
  const std::size_t choice = random.below(numbers.empty() ? 2 : 10);
  if (choice == 0 || tokens.empty()) {
    // A long jolly case at a token boundary, on a line of its own, as long
    // as the room left allows.
    const std::size_t at = tokens.empty() ? 0 : random.below(tokens.size() + 1);
    const bool after_space = at == 0 || tokens[at - 1].what == kind::space;
    const std::size_t room = max_size - std::min(max_size, bytes_of(tokens) + (after_space ? 0 : 1));
    std::size_t n = 2 + random.below(random.below(4) == 0 ? 700 : 80);
    while (n >= 2 && line_bytes(n) > room) n = n / 2;
    if (n < 2) return;
    std::vector<token> line = jolly_line(n, random);
    if (!after_space) line.insert(line.begin(), {kind::space, "\n"});
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), line.begin(), line.end());
    return;
  }
  if (choice == 1) {
    // A stray byte, anywhere.
    const std::size_t at = random.below(tokens.size());
    std::string& text = tokens[at].text;
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(random.below(text.size() + 1)),
                static_cast<char>(random.below(256)));
    return;
  }
  std::string& number = tokens[numbers[random.below(numbers.size())]].text;
  const std::size_t sign = number[0] == '-' || number[0] == '+' ? 1 : 0;
  switch (choice) {
    case 2:  // longer: a digit more, or leading zeros
      if (random.below(2) == 0) {
        number += static_cast<char>('0' + random.below(10));
      } else {
        number.insert(sign, std::string(1 + random.below(12), '0'));
      }
      break;
    case 3:  // shorter
      if (number.size() > sign + 1) number.erase(sign + random.below(number.size() - sign), 1);
      break;
    case 4:  // signed, or the sign changed or dropped
      if (sign == 1) {
        number[0] = number[0] == '-' ? '+' : '-';
        if (random.below(3) == 0) number.erase(0, 1);
      } else {
        number.insert(0, 1, random.below(4) == 0 ? '+' : '-');
      }
      break;
    case 5:  // at a 32-bit limit, or just past it
      number = limits[random.below(std::size(limits))];
      break;
    case 6: {  // a value that repeats an earlier difference of the stream
      if (numbers.size() < 4) break;
      const std::size_t i = 2 + random.below(numbers.size() - 2);
      const std::size_t j = 1 + random.below(i - 1);
      const std::int64_t step = value_of(tokens[numbers[j]].text) - value_of(tokens[numbers[j - 1]].text);
      const std::int64_t previous = value_of(tokens[numbers[i - 1]].text);
      tokens[numbers[i]].text = std::to_string(previous + (random.below(2) == 0 ? step : -step));
      break;
    }
    case 7: {  // white space of another kind
      std::vector<std::size_t> at;
      for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].what == kind::space) at.push_back(i);
      if (!at.empty()) tokens[at[random.below(at.size())]].text = spaces[random.below(std::size(spaces))];
      break;
    }
    case 8:  // a number split in two
      if (number.size() > sign + 1) {
        number.insert(sign + 1 + random.below(number.size() - sign - 1), spaces[random.below(std::size(spaces))]);
      }
      break;
    default: {  // two tokens joined: the white space between them dropped
      std::vector<std::size_t> at;
      for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i].what == kind::space) at.push_back(i);
      if (!at.empty()) tokens[at[random.below(at.size())]].text.clear();
      break;
    }
  }
}

bool bytes_only() {
  static const bool only = [] {
    const char* setting = std::getenv("JOLLY_FUZZ_MUTATOR");
    return setting != nullptr && std::strcmp(setting, "bytes") == 0;
  }();
  return only;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  random_bits random(seed);
  if (bytes_only() || random.below(4) == 0) return LLVMFuzzerMutate(data, size, max_size);
  std::vector<token> tokens = tokens_of(data, size);
  // A mutation that makes the text longer than max_size is undone rather
  // than the text cut, which would cut a long case short.
  bool changed = false;
  for (std::size_t i = 0, count = 1 + random.below(4); i < count; ++i) {
    std::vector<token> before = tokens;
    mutate_once(tokens, max_size, random);
    if (bytes_of(tokens) > max_size) {
      tokens = std::move(before);
    } else {
      changed = true;
    }
  }
  if (!changed) return LLVMFuzzerMutate(data, size, max_size);
  std::string text;
  for (const token& t : tokens) text += t.text;
  std::memcpy(data, text.data(), text.size());
  return text.size();
}
