// The case stream: white-space separated decimal integers read from a byte
// source through one fixed buffer, with the flags that tell the case loop when
// to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_io.h"
#include "tuning.h"

namespace jolly {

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

  // With every buffered byte consumed, reads more. False when the source is
  // at its end (end flag set) or fails (loss flag set).
  bool refill();

  byte_source& source_;
  std::size_t capacity_;
  // capacity_ bytes plus one: *end_ is always a 0 byte, which is neither white
  // space nor a digit, so the scanning loops stop at the end of the buffered
  // bytes without a bounds test of their own.
  std::unique_ptr<char[]> buffer_;
  const char* next_;
  const char* end_;
  std::uint64_t consumed_before_ = 0;
  unsigned flags_ = 0;
  int error_ = 0;
};

}  // namespace jolly
