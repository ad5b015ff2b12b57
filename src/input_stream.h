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

// The six white-space bytes: blank, \t, \n, \v, \f, \r.
inline bool is_space(char c) { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// Digits eight at a time: the first byte of a word is its lowest (x86-64).
static_assert(std::endian::native == std::endian::little);

inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr std::uint64_t repeated(std::uint8_t byte) { return std::uint64_t{0x0101010101010101} * byte; }

// Given x, a word of bytes each xor '0' (a digit becomes its value, 0 to 9),
// sets the high bit of the first byte that is not a digit's value; bytes
// before it stay clear, bytes after it may go either way.
inline std::uint64_t non_digit_marks(std::uint64_t x) {
  // For a byte of 10 to 0x7f the high bit of x + 0x76 is set, for one above
  // that the high bit of x. A digit's byte never carries into the next.
  return ((x + repeated(0x76)) | x) & repeated(0x80);
}

// How many of the first bytes of x are digits' values, 0 to 8.
inline unsigned digit_run(std::uint64_t x) {
  const std::uint64_t marks = non_digit_marks(x);
  return marks == 0 ? 8 : static_cast<unsigned>(std::countr_zero(marks)) / 8;
}

// The number that the first length bytes of x spell, each a digit's value,
// length 1 to 8.
inline std::uint32_t digits_value(std::uint64_t x, unsigned length) {
  // Shifted to the top, the digits have zero digits below them, as leading
  // zeros; then pairs, quads and the octet are combined by multiplications.
  std::uint64_t v = x << (64 - 8 * length);
  v = v * 10 + (v >> 8);
  v = ((v & 0x000000ff000000ff) * (100 + (std::uint64_t{1000000} << 32)) +
       ((v >> 16) & 0x000000ff000000ff) * (1 + (std::uint64_t{10000} << 32))) >> 32;
  return static_cast<std::uint32_t>(v);
}

inline constexpr std::uint32_t powers_of_ten[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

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
  bool read_int(std::int32_t& target) {
    if (good() && read_buffered_int(target)) return true;
    return read_int_bytewise(target);
  }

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

  // Bytes allocated behind the buffer's capacity: the 0 byte at end_, and room
  // for the word loads of read_buffered_int from any position up to end_.
  static constexpr std::size_t buffer_padding = 32;

  // read_int's common case, a number wholly in the buffer: white space, an
  // optional sign and 1 to 15 digits ending before end_, the value within 32
  // bits. Stores it, moves next_ past it and returns true. Otherwise returns
  // false and changes nothing, and read_int takes the byte-wise path.
  bool read_buffered_int(std::int32_t& target);

  // read_int for every case, one byte at a time, reading more as needed.
  bool read_int_bytewise(std::int32_t& target);

  // With every buffered byte consumed, reads more. False when the source is
  // at its end (end flag set) or fails (loss flag set).
  bool refill();

  byte_source& source_;
  std::size_t capacity_;
  // capacity_ bytes plus buffer_padding: *end_ is always a 0 byte, which is
  // neither white space nor a digit, so the scanning loops stop at the end of
  // the buffered bytes without a bounds test of their own.
  std::unique_ptr<char[]> buffer_;
  const char* next_;
  const char* end_;
  std::uint64_t consumed_before_ = 0;
  unsigned flags_ = 0;
  int error_ = 0;
};

inline bool input_stream::read_buffered_int(std::int32_t& target) {
  const char* p = next_;
  while (detail::is_space(*p)) ++p;
  // A sign is rare. Tested with a branch, it does not hold up the load of the
  // digits, which the next number's position waits for.
  bool negative = false;
  if (*p < '0') [[unlikely]] {
    negative = *p == '-';
    if (negative || *p == '+') ++p;
  }
  // The padding keeps these loads inside the buffer; the 0 byte at end_ ends
  // any run of digits there.
  const std::uint64_t x = detail::load_word(p) ^ detail::repeated('0');
  const std::uint64_t marks = detail::non_digit_marks(x);
  std::uint64_t magnitude;
  unsigned length;
  if (marks != 0) [[likely]] {
    length = static_cast<unsigned>(std::countr_zero(marks)) / 8;
    if (length == 0) return false;  // not a number
    magnitude = detail::digits_value(x, length);
  } else {
    const std::uint64_t x2 = detail::load_word(p + 8) ^ detail::repeated('0');
    const unsigned more = detail::digit_run(x2);
    if (more == 8) return false;  // 16 digits or more: leading zeros, or too large
    magnitude = std::uint64_t{detail::digits_value(x, 8)} * detail::powers_of_ten[more];
    if (more > 0) magnitude += detail::digits_value(x2, more);
    length = 8 + more;
  }
  p += length;
  // Digits that stop at end_ may go on in the next read.
  if (p == end_) return false;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  if (magnitude > limit) return false;
  target = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
  next_ = p;
  return true;
}

}  // namespace jolly
