#include "input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jolly {

input_stream::input_stream(byte_source& source, std::size_t capacity)
    : source_(source),
      capacity_(capacity > 0 ? capacity : 1),
      buffer_(new char[capacity_ + 1 + 8]()),
      next_(buffer_.get()),
      end_(buffer_.get()) {}

bool input_stream::refill() {
  if (at_end() || lost()) return false;
  consumed_before_ += static_cast<std::uint64_t>(end_ - buffer_.get());
  next_ = end_ = buffer_.get();
  buffer_[0] = 0;
  for (;;) {
    const ssize_t got = source_.read_some(buffer_.get(), capacity_);
    if (got > 0) {
      end_ = buffer_.get() + got;
      buffer_[static_cast<std::size_t>(got)] = 0;
      return true;
    }
    if (got == 0) {
      flags_ |= end_flag;
      return false;
    }
    if (errno != EINTR) {
      error_ = errno;
      flags_ |= loss_flag;
      return false;
    }
  }
}

namespace {

// Magnitudes above this cannot be stored in any case; accumulation stops
// growing there, so that a number of any length cannot overflow.
constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 32;

}  // namespace

bool input_stream::read_int_in_full(std::int32_t& target) {
  if (!good()) {
    flags_ |= failure_flag;
    return false;
  }
  for (;;) {
    while (detail::is_space(*next_)) ++next_;
    if (next_ != end_) break;
    if (!refill()) {
      flags_ |= failure_flag;
      return false;
    }
  }
  const bool negative = *next_ == '-';
  if (negative || *next_ == '+') ++next_;
  static constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  for (;;) {
    // Eight digits at a time; a run that reaches the buffer's end may go on
    // in the next read.
    const detail::digit_run run = detail::scan_eight(next_);
    if (run.count > 0) {
      any_digit = true;
      magnitude = std::min(magnitude * powers_of_ten[run.count] + detail::run_value(run), magnitude_cap);
      next_ += run.count;
      if (run.count == 8) continue;
    }
    if (next_ != end_ || !refill()) break;
  }
  const std::uint64_t limit = (std::uint64_t{1} << 31) - (negative ? 0 : 1);
  if (!any_digit || magnitude > limit || lost()) {
    flags_ |= failure_flag;
    return false;
  }
  target = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
  return true;
}

void input_stream::discard_line() {
  if (!good()) {
    flags_ |= failure_flag;
    return;
  }
  for (;;) {
    const auto* line_feed = static_cast<const char*>(
        std::memchr(next_, '\n', static_cast<std::size_t>(end_ - next_)));
    if (line_feed != nullptr) {
      next_ = line_feed + 1;
      return;
    }
    next_ = end_;
    if (!refill()) return;
  }
}

}  // namespace jolly
