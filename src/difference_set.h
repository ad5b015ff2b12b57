// The set of differences a case has accepted so far. Its values are bounded
// by the case (1 to n - 1), and its memory follows the values inserted, never
// that bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tuning.h"

namespace jolly {
namespace detail {

// The key of the sets' hash: input made to collide in one run's tables cannot
// be written in advance, as every process draws its own. draw_hash_key asks
// the kernel for one (getrandom(2), never waiting), or returns
// fallback_hash_key when the kernel has no entropy to give yet, early in a
// boot; process_hash_key draws once per process and keeps it.
inline constexpr std::uint64_t fallback_hash_key = 0x9e3779b97f4a7c15;
std::uint64_t draw_hash_key();
std::uint64_t process_hash_key();

}  // namespace detail

// A set of the values 1 to largest, built for one pattern: insert, learn
// whether the value was new, and drop the whole set at the end of a case.
// Three forms, each value in exactly one of them:
//
//   inline bits: values 1 to tuning::inline_bits, one bit each, in the object
//                itself; no allocation, nothing to search.
//   hash table:  values above the inline bits while they are few: open
//                addressing with linear probing, 4 bytes a slot, 0 for empty.
//   flat bitmap: once the table would outgrow a bitmap of all the values 1 to
//                largest (by tuning::flat_bitmap_ratio), one bitmap replaces
//                the inline bits and the table; every insertion is then one
//                bit test at a place computed from the value.
//
// Nothing is allocated before a value above the inline bits is inserted, and
// no allocation is sized from largest unless enough values came to pay for it.
class difference_set {
 public:
  // An empty set for values 1 to largest. Allocates nothing. hash_key picks
  // the hash function; tests give their own to force collisions. With 0, the
  // set takes the process's key when it builds its first table, so that
  // cases that never need one never ask for it.
  explicit difference_set(std::uint32_t largest, std::uint64_t hash_key = 0)
      : bits_top_(largest < tuning::inline_bits ? largest : static_cast<std::uint32_t>(tuning::inline_bits)),
        bits_(inline_bits_),
        largest_(largest),
        hash_key_(hash_key),
        inline_bits_() {}
  difference_set(const difference_set&) = delete;
  difference_set& operator=(const difference_set&) = delete;
  ~difference_set();

  // Adds value, which must lie in 1 to largest. Returns true if it was not in
  // the set before.
  bool insert(std::uint32_t value) {
    if (value <= bits_top_) [[likely]] {
      const std::uint32_t bit = value - 1;
      std::uint64_t& word = bits_[bit >> 6];
      const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
      if ((word & mask) != 0) return false;
      word |= mask;
      return true;
    }
    return insert_into_table(value);
  }

  // The values that the set keeps in bits, 1 to bits_top(): those that
  // insert_bits takes.
  std::uint32_t bits_top() const { return bits_top_; }

  // Inserts values[0], values[1], ... in order, each in 1 to bits_top(). If
  // every one was new, returns count. Otherwise returns the index of the
  // first that was in the set already (before it, or earlier in values), and
  // the set then holds the values after it as well: the caller is done with
  // the set. Tests and sets every value without a branch on it, and looks
  // for the first repeat only when there was one.
  std::size_t insert_bits(const std::uint32_t* values, std::size_t count) {
    // The loop keeps where the bits are in a register.
    std::uint64_t* const bits = bits_;
    std::uint8_t seen[tuning::batch_max];
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t bit = values[i] - 1;
      std::uint64_t& word = bits[bit >> 6];
      const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
      seen[i] = (word & mask) != 0;
      word |= mask;
    }
    std::uint8_t any = 0;
    for (std::size_t i = 0; i < count; ++i) any |= seen[i];
    if (any == 0) return count;
    std::size_t first = 0;
    while (seen[first] == 0) ++first;
    return first;
  }

  // Inserts values[0], values[1], ... in order, each in 1 to largest, until
  // one was in the set already. Returns its index, or count when every one
  // was new.
  std::size_t insert_all(const std::uint32_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!insert(values[i])) return i;
    }
    return count;
  }

  bool contains(std::uint32_t value) const;
  std::size_t size() const;

  // Checks every invariant of the representation. Returns an empty string
  // when all hold, otherwise a sentence naming the first one broken.
  std::string validate() const;

 private:
  static constexpr std::size_t inline_words = tuning::inline_bits / 64;
  static_assert(tuning::inline_bits % 64 == 0 && inline_words > 0);

  bool insert_into_table(std::uint32_t value);
  // The slot that holds value, or the empty one where it would go.
  std::size_t find_slot(std::uint32_t value) const {
    std::size_t at = table_home(value);
    while (table_[at] != 0 && table_[at] != value) at = (at + 1) & (table_slots_ - 1);
    return at;
  }
  void grow_table();
  void change_to_flat_bitmap();
  std::size_t table_home(std::uint32_t value) const {
    return static_cast<std::size_t>((value * hash_key_) >> table_shift_);
  }
  std::size_t flat_words() const { return (std::size_t{largest_} + 63) / 64; }
  bool is_flat() const { return bits_ != inline_bits_; }

  // The largest value the bits at bits_ hold: min(largest_, inline bits)
  // while they are the inline bits, largest_ once they are the flat bitmap.
  std::uint32_t bits_top_;
  std::uint64_t* bits_;
  std::uint32_t largest_;
  // The hash's multiplier once a table exists (odd); before, the key asked
  // for, 0 for the process's.
  std::uint64_t hash_key_;
  // The hash table: a power of two of slots, or none (null, 0).
  std::uint32_t* table_ = nullptr;
  std::size_t table_slots_ = 0;
  std::size_t table_used_ = 0;
  unsigned table_shift_ = 64;
  std::uint64_t inline_bits_[inline_words];
};

}  // namespace jolly
