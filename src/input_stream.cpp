#include "input_stream.h"

#include <cerrno>
#include <cstring>

#include "assume.h"
#include "block_scan.h"

namespace jolly {
namespace {

// The digit's value, or 10 or more for a byte that is not a digit.
unsigned digit_value(char c) { return static_cast<unsigned char>(c - '0'); }

// Magnitudes above this cannot be stored; accumulation stops growing here so
// that a number with any count of digits cannot overflow the accumulator.
constexpr std::uint64_t magnitude_cap = std::uint64_t{1} << 32;

// The capacity that a stream of capacity bytes buffers, 0 standing for 1.
std::size_t checked_capacity(std::size_t capacity) {
  JOLLY_ASSUME(capacity <= tuning::largest_buffer_size);
  return capacity == 0 ? 1 : capacity;
}

}  // namespace

input_stream::input_stream(byte_source& source, std::size_t capacity)
    : source_(source),
      capacity_(checked_capacity(capacity)),
      // Not zeroed: an empty run then touches only the page or two of its
      // first bytes, not every page of the capacity. Every refill defines
      // the padding behind the bytes it brings (refill).
      buffer_(new char[1 + capacity_ + buffer_padding]),
      data_(buffer_.get() + 1),
      next_(data_),
      end_(data_),
      whole_end_(data_) {
  data_[-1] = ' ';
  // The 0 byte at end_ and the padding behind it before the first read.
  std::memset(data_, 0, buffer_padding);
}

void input_stream::find_whole_end() {
  // The digits at the end of the buffered bytes, and a sign before them, may
  // go on in the next read.
  const char* p = end_;
  while (p != next_ && digit_value(p[-1]) < 10) --p;
  if (p != end_ && p != next_ && (p[-1] == '-' || p[-1] == '+')) --p;
  whole_end_ = p;
}

bool input_stream::refill() {
  if (at_end() || lost()) return false;
  consumed_before_ += static_cast<std::uint64_t>(end_ - data_);
  next_ = end_ = whole_end_ = data_;
  data_[0] = 0;  // the 0 byte at end_, also when nothing more comes
  for (;;) {
    const ssize_t got = source_.read_some(data_, capacity_);
    if (got > 0) {
      end_ = data_ + got;
      // The 0 byte at end_ and defined bytes behind it, for the loads that
      // reach past the buffered bytes; what they find there is never used.
      std::memset(data_ + got, 0, buffer_padding);
      find_whole_end();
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

bool input_stream::read_int_bytewise(std::int32_t& target) {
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
  std::uint64_t magnitude = 0;
  bool any_digit = false;
  for (;;) {
    const char* p = next_;
    for (unsigned digit; (digit = digit_value(*p)) < 10; ++p) {
      if (magnitude <= magnitude_cap) magnitude = magnitude * 10 + digit;
    }
    any_digit = any_digit || p != next_;
    next_ = p;
    // Stopped short of the buffer's end: the number is over. At the end, it
    // may go on in the next read.
    if (p != end_ || !refill()) break;
  }
  if (!any_digit || magnitude > detail::magnitude_limit(negative) || lost()) {
    flags_ |= failure_flag;
    return false;
  }
  target = detail::signed_value(magnitude, negative);
  return true;
}

std::size_t input_stream::peek_ints(std::size_t max, batch_link link) {
  if (!good()) return 0;
  return scan_numbers(next_, whole_end_, max < tuning::batch_max ? max : tuning::batch_max, link, batch_);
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
