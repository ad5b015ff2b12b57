#include "difference_set.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/random.h>

namespace jolly {
namespace {

constexpr std::size_t slot_bytes = sizeof(std::uint32_t);

bool is_mapped(std::size_t bytes) { return bytes >= tuning::mapped_block_min; }

// A zeroed block of bytes: from the heap when small, from mmap(2) when large.
// Like operator new, calls the new-handler while memory is short.
void* acquire_zeroed(std::size_t bytes) {
  for (;;) {
    void* block = nullptr;
    if (is_mapped(bytes)) {
      block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) block = nullptr;
    } else {
      block = std::calloc(1, bytes);
    }
    if (block != nullptr) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Returns a block of acquire_zeroed(bytes).
void release(void* block, std::size_t bytes) {
  if (is_mapped(bytes)) {
    ::munmap(block, bytes);
  } else {
    std::free(block);
  }
}

bool is_power_of_two(std::size_t x) { return x != 0 && (x & (x - 1)) == 0; }

}  // namespace

namespace detail {

std::uint64_t draw_hash_key() {
  std::uint64_t random;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random)) return random;
  return fallback_hash_key;
}

std::uint64_t process_hash_key() {
  static const std::uint64_t key = draw_hash_key();
  return key;
}

}  // namespace detail

difference_set::~difference_set() {
  if (table_ != nullptr) release(table_, table_slots_ * slot_bytes);
  if (is_flat()) release(bits_, flat_words() * sizeof(std::uint64_t));
}

bool difference_set::insert_into_table(std::uint32_t value) {
  if ((table_used_ + 1) * tuning::max_load_denominator > table_slots_ * tuning::max_load_numerator) {
    grow_table();
    if (is_flat()) return insert(value);
  }
  const std::size_t at = find_slot(value);
  if (table_[at] == value) return false;
  table_[at] = value;
  ++table_used_;
  return true;
}

void difference_set::grow_table() {
  const std::size_t slots = table_slots_ == 0 ? tuning::first_table_slots : table_slots_ * 2;
  if (flat_words() * sizeof(std::uint64_t) <= tuning::flat_bitmap_ratio * slots * slot_bytes) {
    change_to_flat_bitmap();
    return;
  }
  if (table_ == nullptr) {
    // The first table: multiply-shift hashing wants an odd multiplier.
    hash_key_ = (hash_key_ != 0 ? hash_key_ : detail::process_hash_key()) | 1;
  }
  std::uint32_t* const old = table_;
  const std::size_t old_slots = table_slots_;
  table_ = static_cast<std::uint32_t*>(acquire_zeroed(slots * slot_bytes));
  table_slots_ = slots;
  table_shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  table_used_ = 0;
  if (old == nullptr) return;
  // A value's home is the top bits of its hash, so the old table's slots, in
  // order, fill the new one in order: a mapped old table goes back to the
  // system piece by piece as the new one fills, and the two together never
  // hold much more than the new one alone.
  const bool mapped = is_mapped(old_slots * slot_bytes);
  const std::size_t piece = mapped ? tuning::release_step / slot_bytes : old_slots;
  for (std::size_t start = 0; start < old_slots; start += piece) {
    for (std::size_t i = start; i < start + piece; ++i) {
      if (old[i] != 0) insert_into_table(old[i]);
    }
    if (mapped) ::munmap(old + start, piece * slot_bytes);
  }
  if (!mapped) std::free(old);
}

void difference_set::change_to_flat_bitmap() {
  const std::size_t words = flat_words();
  auto* const flat = static_cast<std::uint64_t*>(acquire_zeroed(words * sizeof(std::uint64_t)));
  // Values above the inline bits go to the table, so largest_ is above them
  // too and the bitmap starts with the inline words, bit for bit.
  std::memcpy(flat, inline_bits_, sizeof inline_bits_);
  for (std::size_t i = 0; i < table_slots_; ++i) {
    if (const std::uint32_t value = table_[i]; value != 0) {
      flat[(value - 1) >> 6] |= std::uint64_t{1} << ((value - 1) & 63);
    }
  }
  if (table_ != nullptr) release(table_, table_slots_ * slot_bytes);
  table_ = nullptr;
  table_slots_ = 0;
  table_used_ = 0;
  table_shift_ = 64;
  bits_ = flat;
  bits_top_ = largest_;
}

bool difference_set::contains(std::uint32_t value) const {
  if (value == 0 || value > largest_) return false;
  if (value <= bits_top_) return (bits_[(value - 1) >> 6] >> ((value - 1) & 63) & 1) != 0;
  return table_ != nullptr && table_[find_slot(value)] == value;
}

std::size_t difference_set::size() const {
  const std::size_t words = is_flat() ? flat_words() : inline_words;
  std::size_t bits = 0;
  for (std::size_t w = 0; w < words; ++w) bits += static_cast<std::size_t>(std::popcount(bits_[w]));
  return bits + table_used_;
}

std::string difference_set::validate() const {
  const std::size_t words = is_flat() ? flat_words() : inline_words;
  // Bits above bits_top_ in the words at bits_ must be clear.
  for (std::size_t w = 0; w < words; ++w) {
    const std::size_t first_bit = w * 64;
    if (first_bit + 64 <= bits_top_) continue;
    const std::uint64_t allowed = first_bit >= bits_top_ ? 0 : (std::uint64_t{1} << (bits_top_ - first_bit)) - 1;
    if ((bits_[w] & ~allowed) != 0) return "a bit above the largest value is set";
  }
  if (is_flat()) {
    if (bits_top_ != largest_) return "the flat bitmap does not reach the largest value";
    if (largest_ <= tuning::inline_bits) return "a flat bitmap replaced inline bits that held every value";
    if (table_ != nullptr || table_slots_ != 0 || table_used_ != 0) return "a table is kept beside the flat bitmap";
    return {};
  }
  if (bits_top_ != std::min<std::uint32_t>(largest_, tuning::inline_bits)) return "the inline bits cover the wrong values";
  if (table_ == nullptr) {
    if (table_slots_ != 0 || table_used_ != 0) return "a missing table has slots";
    return {};
  }
  if (!is_power_of_two(table_slots_) || table_slots_ < tuning::first_table_slots)
    return "the table's slots are not a power of two from the first size on";
  if (table_shift_ != 64 - static_cast<unsigned>(std::countr_zero(table_slots_)))
    return "the table's hash does not match its size";
  if ((hash_key_ & 1) == 0) return "the table's hash multiplier is even";
  if (table_used_ * tuning::max_load_denominator > table_slots_ * tuning::max_load_numerator)
    return "the table is fuller than its load limit";
  if (flat_words() * sizeof(std::uint64_t) <= tuning::flat_bitmap_ratio * table_slots_ * slot_bytes)
    return "the table is kept where a flat bitmap would be small enough";
  std::size_t used = 0;
  for (std::size_t i = 0; i < table_slots_; ++i) {
    const std::uint32_t value = table_[i];
    if (value == 0) continue;
    ++used;
    if (value <= bits_top_ || value > largest_) return "the table holds a value outside its range";
    // Linear probing: every slot from the value's home to where it stands is
    // full, and none of them holds the value itself.
    for (std::size_t at = table_home(value); at != i; at = (at + 1) & (table_slots_ - 1)) {
      if (table_[at] == 0) return "a value in the table cannot be reached from its home";
      if (table_[at] == value) return "the table holds a value twice";
    }
  }
  if (used != table_used_) return "the table miscounts its values";
  return {};
}

}  // namespace jolly
