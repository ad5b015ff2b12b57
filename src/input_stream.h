// The case stream: white-space separated decimal integers read from a byte
// source through one fixed buffer, with the flags that tell the case loop when
// to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "block_scan.h"
#include "byte_io.h"
#include "digits.h"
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
  // A stream over source that buffers up to capacity bytes, 1 to
  // tuning::largest_buffer_size (0 stands for 1): a batch's bytes must lie
  // less than 2^32 bytes apart (scan_numbers).
  explicit input_stream(byte_source& source,
                        std::size_t capacity = tuning::input_buffer_size);

  // Integer extraction. Skips white space (blank, \t, \n, \v, \f, \r), then
  // consumes an optional '+' or '-' and the decimal digits after it, as many
  // as there are. Succeeds when there was at least one digit and the value
  // fits a 32-bit signed integer; then stores it in target. On failure, sets
  // the failure flag and leaves target unchanged. The first byte that cannot
  // continue the number is not consumed. On a stream that is not good it
  // fails at once and consumes nothing.
  bool read_int(std::int32_t& target) {
    if (good() && read_buffered_int(target)) return true;
    return read_int_bytewise(target);
  }

  // read_int's common case for a loop of the caller's own, which keeps the
  // position in a register rather than in the stream: on a good stream, from
  // p, a position between position() and the end of the buffered bytes, the
  // number that read_int would read there if it lies wholly in the buffer
  // (white space, an optional sign, 1 to 15 digits ending before the end of
  // the buffered bytes, within 32 bits). Stores it in target and returns the
  // position right after it; otherwise returns null and stores nothing, and
  // read_int decides byte by byte. The stream does not change: the caller
  // hands the position back with consume_to before it calls anything else.
  const char* parse_buffered_int(const char* p, std::int32_t& target) const;
  const char* position() const { return next_; }
  // Consumes the bytes up to p, a position that parse_buffered_int returned.
  void consume_to(const char* p) { next_ = p; }

  // Batch extraction: finds the numbers that read_int would read next, one
  // after another, as far as they lie wholly in the buffer, up to max of them
  // (and at most tuning::batch_max), without consuming anything or reading
  // from the source. Their values, and their differences after
  // link.previous as offsets tested against link.top, are at batch()
  // (scanned_batch). It stops short at anything that read_int decides byte
  // by byte: a number that reaches the end of the buffered bytes, a sign not
  // followed by a digit, a number of scan_refused_digits digits or more or
  // outside 32 bits, a byte that is neither white space, a digit nor a sign.
  // Returns how many it found; 0 on a stream that is not good. Nothing about
  // the stream changes until take().
  std::size_t peek_ints(std::size_t max, batch_link link);
  const scanned_batch& batch() const { return batch_; }

  // Consumes the first count numbers of the last peek_ints, count at most
  // what it found, exactly as count read_int calls would: the stream then
  // stands right after the last digit of number count.
  void take(std::size_t count) { next_ = detail::digits_end(next_ + batch_.starts.offset_of(count - 1)); }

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
    return consumed_before_ + static_cast<std::uint64_t>(next_ - data_);
  }

  // Bytes taken from the source but not consumed yet.
  std::size_t unread() const { return static_cast<std::size_t>(end_ - next_); }

 private:
  static constexpr unsigned end_flag = 1;
  static constexpr unsigned failure_flag = 2;
  static constexpr unsigned loss_flag = 4;

  // Bytes allocated behind the buffer's capacity: the 0 byte at end_, and room
  // for the 16-byte digit loads from any position up to end_ (short_digits)
  // and for what the block-scan kernels read from the limit that peek_ints
  // gives them, which lies at end_ at the latest.
  static constexpr std::size_t buffer_padding = scan_reads_past_limit;
  static_assert(buffer_padding >= 16, "the digit loads read 16 bytes from any buffered byte, end_ included");

  // read_int's common case, a number wholly in the buffer: white space, an
  // optional sign and 1 to 15 digits ending before end_, the value within 32
  // bits. Stores it, moves next_ past it and returns true. Otherwise returns
  // false and changes nothing, and read_int takes the byte-wise path.
  bool read_buffered_int(std::int32_t& target);

  // read_int for every case, one byte at a time, reading more as needed.
  bool read_int_bytewise(std::int32_t& target);

  // Sets whole_end_ for the bytes just read.
  void find_whole_end();

  // With every buffered byte consumed, reads more. False when the source is
  // at its end (end flag set) or fails (loss flag set).
  bool refill();

  byte_source& source_;
  std::size_t capacity_;
  // capacity_ bytes plus buffer_padding: *end_ is always a 0 byte, which is
  // neither white space nor a digit, so the scanning loops stop at the end of
  // the buffered bytes without a bounds test of their own.
  std::unique_ptr<char[]> buffer_;
  // The buffered bytes start one byte into buffer_, behind a blank, so that
  // the byte before any of them can be looked at.
  char* const data_;
  const char* next_;
  const char* end_;
  // Where the numbers that lie wholly in the buffer end: end_, or the start
  // of a run of digits (and its sign) that reaches end_.
  const char* whole_end_;
  std::uint64_t consumed_before_ = 0;
  unsigned flags_ = 0;
  int error_ = 0;
  // The numbers found by the last peek_ints, and where they start, from
  // next_ on; take() finds where the last one taken ends.
  scanned_batch batch_;
};

inline bool input_stream::read_buffered_int(std::int32_t& target) {
  const char* const p = parse_buffered_int(next_, target);
  if (p == nullptr) return false;
  next_ = p;
  return true;
}

inline const char* input_stream::parse_buffered_int(const char* p, std::int32_t& target) const {
  while (detail::is_space(*p)) ++p;
  // A sign is rare. Tested with a branch, it does not hold up the load of the
  // digits, which the next number's position waits for.
  bool negative = false;
  if (*p < '0') [[unlikely]] {
    negative = *p == '-';
    if (negative || *p == '+') ++p;
  }
  std::uint64_t magnitude = 0;
  const unsigned length = detail::short_digits(p, magnitude);
  if (length == 0) return nullptr;  // not a number, or 16 digits or more
  p += length;
  // Digits that stop at end_ may go on in the next read.
  if (p == end_) return nullptr;
  if (magnitude > detail::magnitude_limit(negative)) return nullptr;
  target = detail::signed_value(magnitude, negative);
  return p;
}

}  // namespace jolly
