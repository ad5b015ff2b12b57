// Random case streams for the differential tests: short inputs of every kind
// of case and token, the kind of input where the protocol's corners lie.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "loop_comparison.h"

namespace jolly::testing {

// Generates random case streams. Each input is a handful of cases, one or
// several to a line, of these kinds: jolly (with values near the 32-bit
// limits now and then, so that some run past them), nearly jolly (one value,
// the count or the length off), random, and counts of 1, 0, negative and huge.
// Tokens come with signs and leading zeros, and are now and then replaced by
// a limit value or by something that is not a number. Separators use every
// white-space byte; values run over line ends now and then; the final line
// feed may be missing and the input may be cut at any byte.
class input_generator {
 public:
  explicit input_generator(std::uint64_t seed) : random_(seed) {}

  std::string make() {
    text_.clear();
    const std::uint64_t cases = random_.chance(5) ? 1 + random_.below(30) : 1 + random_.below(5);
    for (std::uint64_t i = 0; i < cases; ++i) {
      if (i > 0) case_gap();
      one_case();
    }
    if (random_.chance(70)) text_ += random_.chance(10) ? "\r\n" : "\n";
    if (random_.chance(15)) text_.resize(random_.below(text_.size() + 1));
    return text_;
  }

 private:
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(random_.below(static_cast<std::uint64_t>(high - low + 1)));
  }

  // White space inside a case: mostly one blank, sometimes a run of any of
  // the six white-space bytes, sometimes a line end.
  void separator() {
    static constexpr char spaces[] = " \t\n\v\f\r";
    if (random_.chance(85)) {
      text_ += ' ';
    } else if (random_.chance(30)) {
      text_ += '\n';
    } else {
      for (std::uint64_t i = 0, count = 1 + random_.below(3); i < count; ++i) text_ += spaces[random_.below(6)];
    }
  }

  // Between two cases: a line end, blank lines, or only a blank (several
  // cases on one line).
  void case_gap() {
    const std::uint64_t pick = random_.below(10);
    if (pick < 6) {
      text_ += '\n';
    } else if (pick < 7) {
      text_ += "\r\n";
    } else if (pick < 8) {
      text_ += "\n \t\n\n";
    } else {
      text_ += ' ';
    }
  }

  void token(std::int64_t value) {
    if (random_.chance(3)) {
      odd_token();
      return;
    }
    std::string digits = std::to_string(value < 0 ? -static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
    if (random_.chance(8)) digits.insert(0, 1 + random_.below(3), '0');
    if (random_.chance(1)) digits.insert(0, 20 + random_.below(80), '0');
    if (value < 0) {
      text_ += '-';
    } else if (random_.chance(8)) {
      text_ += random_.chance(80) ? "+" : "-";  // -0 now and then
    }
    text_ += digits;
  }

  // A value at or past a 32-bit or 64-bit limit, or a token that is not a
  // number, or one that starts like a number and goes on as something else.
  void odd_token() {
    static const char* const tokens[] = {
        "2147483647", "2147483648", "-2147483648", "-2147483649", "+2147483647", "4294967295",
        "4294967296", "4294967297", "-4294967296", "9223372036854775807", "9223372036854775808",
        "-9223372036854775809", "18446744073709551616", "99999999999999999999999999", "-0002147483648",
        "x", "abc", "-", "+", "+-1", "--2", "- 3", "0x1A", "1.5", ".5", "1e3", "9-", "3+4", "#", "1,2",
        "\xff", "\2007", "0",
    };
    const char* chosen = tokens[random_.below(std::size(tokens))];
    text_ += chosen;
    if (random_.chance(3)) text_ += '\0';
  }

  // Where the values of a jolly case start: small, or close enough to a limit
  // that the case may run past it.
  std::int64_t start_value() {
    const std::uint64_t pick = random_.below(10);
    if (pick < 7) return between(-20, 20);
    if (pick < 8) return between(-2000000000, 2000000000);
    if (pick < 9) return 2147483647 - between(0, 20);
    return -2147483648LL + between(0, 20);
  }

  std::int64_t small_length() {
    const std::uint64_t pick = random_.below(100);
    if (pick < 80) return between(2, 8);
    if (pick < 97) return between(9, 40);
    return between(41, 400);
  }

  std::vector<std::int64_t> jolly_case(std::int64_t n) {
    std::vector<std::int64_t> differences;
    for (std::int64_t d = 1; d < n; ++d) differences.push_back(d);
    for (std::size_t i = differences.size(); i > 1; --i)
      std::swap(differences[i - 1], differences[random_.below(i)]);
    std::vector<std::int64_t> values{start_value()};
    for (const std::int64_t d : differences) values.push_back(values.back() + (random_.chance(50) ? d : -d));
    return values;
  }

  void emit(std::int64_t count, const std::vector<std::int64_t>& values) {
    token(count);
    for (const std::int64_t v : values) {
      separator();
      token(v);
    }
  }

  void one_case() {
    const std::uint64_t kind = random_.below(10);
    if (kind < 3) {
      const std::int64_t n = small_length();
      emit(n, jolly_case(n));
    } else if (kind < 6) {
      nearly_jolly();
    } else if (kind < 8) {
      const std::int64_t n = between(0, 9);
      std::vector<std::int64_t> values;
      const std::int64_t spread = random_.chance(80) ? 6 : 3000000000LL;
      for (std::int64_t i = 0, length = random_.chance(80) ? n : between(0, 9); i < length; ++i)
        values.push_back(between(-spread, spread));
      emit(n, values);
    } else {
      static constexpr std::int64_t counts[] = {1, 1, 0, 0, -1, -7, -2147483648LL, 2147483647, 1000000, 65537};
      std::vector<std::int64_t> values;
      for (std::int64_t i = 0, length = between(0, 3); i < length; ++i) values.push_back(between(-5, 5));
      emit(counts[random_.below(std::size(counts))], values);
    }
  }

  // A jolly case with one thing wrong: a value nudged, a value repeated, a
  // value missing or added, or the count off by one.
  void nearly_jolly() {
    std::int64_t n = small_length();
    std::vector<std::int64_t> values = jolly_case(n);
    const std::size_t at = static_cast<std::size_t>(random_.below(values.size()));
    switch (random_.below(6)) {
      case 0: values[at] += random_.chance(50) ? 1 : -1; break;
      case 1: values[at] = values[at == 0 ? 1 : at - 1]; break;
      case 2: values.pop_back(); break;
      case 3: values.push_back(values.back() + between(-3, 3)); break;
      case 4: ++n; break;
      default: --n; break;
    }
    emit(n, values);
  }

  random_bits random_;
  std::string text_;
};

}  // namespace jolly::testing
