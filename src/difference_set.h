// The set of differences a case has accepted so far. Its values are bounded
// by the case (1 to n - 1), and its memory follows the values inserted, never
// that bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "assume.h"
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
//   inline bytes: values 1 to tuning::inline_values, one byte each, in the
//                 object itself; no allocation, nothing to search.
//   hash table:   values above the inline bytes while they are few: open
//                 addressing with linear probing, 4 bytes a slot, 0 for empty.
//   flat map:     once the table would outgrow a map of all the values 1 to
//                 largest (by tuning::flat_map_ratio), one map replaces the
//                 inline bytes and the table: a byte per value up to
//                 tuning::flat_bytes_top, a bit per value above. Every
//                 insertion is then one test at a place computed from the
//                 value.
//
// A byte per value is set by a store alone, so that insertions of
// neighbouring values never wait for each other; bits, eight times denser,
// are for the cases too long for bytes.
//
// Nothing is allocated before a value above the inline bytes is inserted, and
// no allocation is sized from largest unless enough values came to pay for it.
class difference_set {
 public:
  // An empty set for values 1 to largest. Allocates nothing, and clears only
  // the inline bytes its values can reach, or the first
  // inline_cleared_at_once. hash_key picks the hash function;
  // tests give their own to force collisions. With 0, the set takes the
  // process's key when it builds its first table, so that cases that never
  // need one never ask for it.
  explicit difference_set(std::uint32_t largest, std::uint64_t hash_key = 0)
      : top_(largest < tuning::inline_values ? largest : static_cast<std::uint32_t>(tuning::inline_values)),
        bytes_(inline_bytes_),
        largest_(largest),
        hash_key_(hash_key) {
    // The first bytes by a store of a size the compiler sees, the rest, if
    // any, by a memset of their own: the compiler expands a memset of a size
    // it cannot see into rep stos from 8 bytes on, whose start-up costs a
    // short case more than all its other set-up.
    std::memset(inline_bytes_, 0, inline_cleared_at_once);
    if (top_ > inline_cleared_at_once) std::memset(inline_bytes_ + inline_cleared_at_once, 0, top_ - inline_cleared_at_once);
  }
  difference_set(const difference_set&) = delete;
  difference_set& operator=(const difference_set&) = delete;
  ~difference_set();

  // Adds value, which must lie in 1 to largest. Returns true if it was not in
  // the set before.
  bool insert(std::uint32_t value) {
    JOLLY_ASSUME(value >= 1 && value <= largest_);
    if (value <= top_) [[likely]] {
      const std::uint32_t at = value - 1;
      if (bytes_ != nullptr) {
        const bool fresh = bytes_[at] == 0;
        bytes_[at] = 1;
        return fresh;
      }
      std::uint64_t& word = bits_[at >> 6];
      const std::uint64_t mask = std::uint64_t{1} << (at & 63);
      if ((word & mask) != 0) return false;
      word |= mask;
      return true;
    }
    return insert_into_table(value);
  }

  // The values that insert_batch takes, 1 to batch_top(): those the set
  // keeps in bytes or bits.
  std::uint32_t batch_top() const { return top_; }

  // Inserts the values offsets[0] + 1, offsets[1] + 1, ... in order, each in
  // 1 to batch_top(): each value is given as its offset in the bytes or
  // bits, value - 1, and there are 1 to tuning::batch_max of them. If every
  // one was new, returns count. Otherwise returns the index of the first
  // that was in the set already (before it, or earlier in the batch), and
  // the set may then hold some of the values after it as well: the caller
  // is done with the set. Records nothing per value of
  // whether it was new (its only branch on that is taken by the batch that
  // ends the case), and looks for the first repeat only when there was one.
  std::size_t insert_batch(const std::uint32_t* offsets, std::size_t count) {
    JOLLY_ASSUME(count >= 1 && count <= tuning::batch_max);
    JOLLY_ASSUME(all_below(offsets, count, top_));
    return bytes_ != nullptr ? insert_batch_into_bytes(offsets, count) : insert_batch_into_bits(offsets, count);
  }

  bool contains(std::uint32_t value) const;
  std::size_t size() const;

  // Checks every invariant of the representation. Returns an empty string
  // when all hold, otherwise a sentence naming the first one broken.
  std::string validate() const;

 private:
  // insert_batch's two forms, both out of line: inlined into the caller's
  // loop, they would share the caller's registers and reload their own from
  // the stack at every value.
  //
  // For the bytes: each value's byte is 0 while it is not in
  // the set; a value inserted by itself gets 1, and one inserted by a batch
  // that batch's tag, 2 to 255, which no byte holds before the batch: a
  // store that needs no record of its own of which values were new. Only
  // when a value was there already (a byte that was not 0) does it look for
  // the first: a byte that is not the batch's tag was in the set before the
  // batch, and one that is was either new at that value or taken by an
  // earlier value of the batch, which the search marks 1 as it passes. A
  // batch that steps by one from its first value, down or up, whose bytes
  // are all 0, gets its tag as one range instead.
  std::size_t insert_batch_into_bytes(const std::uint32_t* offsets, std::size_t count);
  // Every batch's tag back to 1, so that the tags start again at 2.
  void retire_tags();
  // For the bits: a batch that steps by one from its first value, down or
  // up, as a zigzag case's does, is a range of bits, set a word at a time
  // with masks once no word shows one of them set already. Any other batch
  // takes one of two loops chosen by its first two values: neighbours, whose
  // word stays in a register, or scattered values, each word read and
  // written by itself, those of a large map fetched a few values ahead. Both
  // loops note every word as it was when the batch came to it, so that only
  // when a value was there already are the words put back as they were. A
  // batch with a value there already is then inserted again one value at a
  // time, up to the first that was.
  std::size_t insert_batch_into_bits(const std::uint32_t* offsets, std::size_t count);
  // Inserts the values offsets[0] + 1, ... one at a time, up to the first
  // that was in the set already: insert_batch's result.
  std::size_t insert_one_at_a_time(const std::uint32_t* offsets, std::size_t count);

  // Whether every one of the count offsets is below top: insert_batch's
  // precondition, checked where preconditions are.
  static bool all_below(const std::uint32_t* offsets, std::size_t count, std::uint32_t top) {
    for (std::size_t i = 0; i < count; ++i) {
      if (offsets[i] >= top) return false;
    }
    return true;
  }

  bool insert_into_table(std::uint32_t value);
  // The slot that holds value, or the empty one where it would go.
  std::size_t find_slot(std::uint32_t value) const {
    std::size_t at = table_home(value);
    while (table_[at] != 0 && table_[at] != value) at = (at + 1) & (table_slots_ - 1);
    return at;
  }
  void grow_table();
  void change_to_flat_map();
  std::size_t table_home(std::uint32_t value) const {
    return static_cast<std::size_t>((value * hash_key_) >> table_shift_);
  }
  // Whether the flat map of this set's values would be bytes, and its size.
  // Whether it pays is weighed by the size of a bitmap of those values.
  bool flat_in_bytes() const { return largest_ <= tuning::flat_bytes_top; }
  std::size_t bitmap_bytes() const { return (std::size_t{largest_} + 63) / 64 * sizeof(std::uint64_t); }
  std::size_t flat_map_bytes() const { return flat_in_bytes() ? std::size_t{largest_} : bitmap_bytes(); }
  bool is_flat() const { return bytes_ != inline_bytes_; }

  // The largest value that the bytes at bytes_ or the bits at bits_ hold:
  // min(largest_, inline values) while they are the inline bytes, largest_
  // once they are a flat map.
  std::uint32_t top_;
  // Value v at bytes_[v - 1]: the inline bytes, or a flat map of bytes; null
  // when the flat map is bits_.
  std::uint8_t* bytes_;
  // Value v at bit (v - 1) % 64 of bits_[(v - 1) / 64]: a flat map of bits,
  // or null.
  std::uint64_t* bits_ = nullptr;
  std::uint32_t largest_;
  // The hash's multiplier once a table exists (odd); before, the key asked
  // for, 0 for the process's.
  std::uint64_t hash_key_;
  // The hash table: a power of two of slots, or none (null, 0).
  std::uint32_t* table_ = nullptr;
  std::size_t table_slots_ = 0;
  std::size_t table_used_ = 0;
  unsigned table_shift_ = 64;
  // The tag the next batch gives the bytes of its values.
  std::uint8_t next_tag_ = 2;
  // Cleared up to top_ only, and always the first inline_cleared_at_once.
  static constexpr std::size_t inline_cleared_at_once = 32;
  std::uint8_t inline_bytes_[tuning::inline_values > inline_cleared_at_once ? tuning::inline_values
                                                                            : inline_cleared_at_once];
};

}  // namespace jolly
