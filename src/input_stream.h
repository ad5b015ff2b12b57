// The case stream: white-space separated decimal integers read from a byte
// source through one fixed buffer, with the flags that tell the case loop when
// to stop.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "byte_io.h"
#include "tuning.h"

namespace jolly {
namespace detail {

inline bool is_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Digits are read eight at a time, and the first byte of a word is its lowest.
static_assert(std::endian::native == std::endian::little);

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The eight bytes at some position: how many of them, from the first, are
// decimal digits (0 to 8), and every byte's digit value (for the digits).
struct digit_run {
  std::uint64_t values;
  int count;
};

inline digit_run scan_eight(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  // Digits become their values 0 to 9; every other byte becomes 10 or more,
  // and gets its top bit set in non_digit (without carries between bytes).
  const std::uint64_t values = word ^ (ones * '0');
  const std::uint64_t non_digit = (((values & (ones * 0x7f)) + ones * 0x76) | values) & (ones * 0x80);
  return {values, non_digit == 0 ? 8 : std::countr_zero(non_digit) / 8};
}

// The number written by the first run.count digits of run (1 to 8 of them).
inline std::uint64_t run_value(digit_run run) {
  // The first byte is the most significant digit. Shifting the run to the top
  // leaves zero digits in front of it; then pairs, quads and the eight are
  // combined in place.
  std::uint64_t v = run.values << (8 * (8 - run.count));
  v = (v * (10 * 256 + 1)) >> 8 & 0x00ff00ff00ff00ff;
  v = (v * (100 * 65536 + 1)) >> 16 & 0x0000ffff0000ffff;
  return (v * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
}

}  // namespace detail

// A buffered reader of 32-bit integers. Three flags record what happened:
//   end of input: a read met the end of the input (even if it still produced
//                 a number);
//   failure:      a read produced no number, or was made on a stream that was
//                 not good;
//   loss:         the byte source failed (error() tells why).
// The stream is good while no flag is set, and failed once failure or loss is.
// Flags are never cleared. The source is read only when every buffered byte
// has been consumed and another is needed, and never again once it has
// reported the end of the input.
class input_stream {
 public:
  explicit input_stream(byte_source& source,
                        std::size_t capacity = tuning::input_buffer_size);

  // Integer extraction. Skips white space (blank, \t, \n, \v, \f, \r), then
  // consumes an optional '+' or '-' and the decimal digits after it, as many
  // as there are. Succeeds when there was at least one digit and the value
  // fits a 32-bit signed integer; then stores it in target. On failure, sets
  // the failure flag and leaves target unchanged. The first byte that cannot
  // continue the number is not consumed. On a stream that is not good it
  // fails at once and consumes nothing.
  bool read_int(std::int32_t& target);

  // Line discard: consumes bytes up to and including the next line feed, or
  // to the end of the input, without looking at them and without a length
  // limit. On a stream that is not good it only sets the failure flag.
  void discard_line();

  bool good() const { return flags_ == 0; }
  bool failed() const { return (flags_ & (failure_flag | loss_flag)) != 0; }
  bool at_end() const { return (flags_ & end_flag) != 0; }
  bool lost() const { return (flags_ & loss_flag) != 0; }

  // The errno of the source failure that set the loss flag; 0 if none.
  int error() const { return error_; }

  // Bytes consumed since the stream was made.
  std::uint64_t consumed() const {
    return consumed_before_ + static_cast<std::uint64_t>(next_ - buffer_.get());
  }

  // Bytes taken from the source but not consumed yet.
  std::size_t unread() const { return static_cast<std::size_t>(end_ - next_); }

 private:
  static constexpr unsigned end_flag = 1;
  static constexpr unsigned failure_flag = 2;
  static constexpr unsigned loss_flag = 4;

  // read_int for every shape of input; read_int itself takes only the common
  // one and hands the rest here.
  bool read_int_in_full(std::int32_t& target);

  // With every buffered byte consumed, reads more. False when the source is
  // at its end (end flag set) or fails (loss flag set).
  bool refill();

  byte_source& source_;
  std::size_t capacity_;
  // capacity_ bytes plus padding: *end_ is always a 0 byte, which is neither
  // white space nor a digit, so the scanning loops stop at the end of the
  // buffered bytes without a bounds test of their own; the eight bytes after
  // it may be loaded by accumulate_digits.
  std::unique_ptr<char[]> buffer_;
  const char* next_;
  const char* end_;
  std::uint64_t consumed_before_ = 0;
  unsigned flags_ = 0;
  int error_ = 0;
};

inline bool input_stream::read_int(std::int32_t& target) {
  // The common shape: blanks, an optional sign and up to eight digits, ended
  // by a byte that is already buffered. The general path starts over from
  // next_ for everything else, so this one only has to be right when it
  // succeeds.
  if (good()) {
    const char* p = next_;
    while (*p == ' ') ++p;
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    const detail::digit_run run = detail::scan_eight(p);
    const char* const stop = p + run.count;
    if (run.count > 0 && stop != end_ && !detail::is_digit(*stop)) {
      next_ = stop;
      const auto magnitude = static_cast<std::int32_t>(detail::run_value(run));
      target = negative ? -magnitude : magnitude;
      return true;
    }
  }
  return read_int_in_full(target);
}

}  // namespace jolly
