// The straightforward version of jolly's loop, to measure jolly against:
// integers through std::cin, differences in a std::set, std::endl after each
// verdict. It gives the same verdicts as jolly on every input.
#include <cstdint>
#include <iostream>
#include <limits>
#include <set>

namespace {

// Reads one case of count n from std::cin; true when it is jolly.
bool judge(std::int32_t n) {
  const std::int64_t largest = std::int64_t{n} - 1;
  std::int32_t previous = 0;
  if (!(std::cin >> previous)) return largest < 1;
  std::set<int> seen;
  for (std::int64_t taken = 0; taken < largest; ++taken) {
    std::int32_t current = 0;
    if (!(std::cin >> current)) return false;
    const std::int64_t step = std::int64_t{current} - previous;
    const std::int64_t difference = step < 0 ? -step : step;
    if (difference < 1 || difference > largest || !seen.insert(static_cast<int>(difference)).second) {
      std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      return false;
    }
    previous = current;
  }
  return true;
}

}  // namespace

int main() {
  while (!std::cin.fail()) {
    std::int32_t n = 0;
    if (!(std::cin >> n) || !std::cin.good()) break;
    std::cout << (judge(n) ? "Jolly" : "Not jolly") << std::endl;
  }
  return 0;
}
