// The portable block-scan kernel: plain C++ that every compiler and
// architecture builds. It is also the reference the other kernels are tested
// against.
#include "block_scan_kernel.h"

namespace jolly::detail {
namespace {

byte_classes classify_portable(const char* block) {
  byte_classes c{0, 0, 0};
  for (unsigned i = 0; i < 64; ++i) {
    const char byte = block[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (static_cast<unsigned char>(byte - '0') < 10) c.digit |= bit;
    if (is_space(byte)) c.space |= bit;
    if (byte == '-' || byte == '+') c.sign |= bit;
  }
  return c;
}

void convert_portable(const pending& p, std::size_t count, std::int32_t* values) {
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = signed_value(digits_value(p.words[i], p.lengths[i]), p.negative[i] != 0);
  }
}

}  // namespace

std::size_t scan_portable(const char* first, const char* limit, std::size_t max, std::int32_t* values,
                          const char** ends) {
  return scan_blocks<classify_portable, convert_portable>(first, limit, max, values, ends);
}

}  // namespace jolly::detail
