// The set of differences a case has accepted so far: a compressed bitmap whose
// memory follows the values inserted, never the range they are drawn from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tuning.h"

namespace jolly {

// A set of 32-bit unsigned values, built for one pattern: insert, learn whether
// the value was new, and drop the whole set at the end of a case.
//
//   small:   the first values live in an inline array; no allocation at all.
//   chunked: a value's high 16 bits pick a chunk, found through a two-level
//            directory (256 blocks of 256 slots, a block allocated when first
//            used). A chunk keeps its low 16 bits in a sorted array while it
//            holds few, and in an 8 KiB bitmap once it holds more.
//
// Memory is bounded by a few bytes per inserted value plus 1 KiB per directory
// block in use; nothing is sized from the values' range.
class difference_set {
 public:
  difference_set() = default;
  difference_set(const difference_set&) = delete;
  difference_set& operator=(const difference_set&) = delete;

  // Adds value. Returns true if it was not in the set before.
  bool insert(std::uint32_t value) {
    // Successive differences mostly fall in the chunk of the one before: the
    // last bitmap chunk used is tested and set without the directory.
    if ((value >> 16) == hot_key_) {
      if (!test_and_set(hot_bitmap_, static_cast<std::uint16_t>(value))) return false;
      ++*hot_count_;
      ++size_;
      return true;
    }
    return insert_slowly(value);
  }

  bool contains(std::uint32_t value) const;
  std::size_t size() const { return size_; }

  // Checks every invariant of the representation. Returns an empty string
  // when all hold, otherwise a sentence naming the first one broken.
  std::string validate() const;

 private:
  static constexpr unsigned block_bits = 8;
  static constexpr std::size_t block_slots = std::size_t{1} << block_bits;
  static constexpr std::size_t bitmap_words = 65536 / 64;

  struct chunk {
    std::uint16_t key;
    std::uint32_t count = 0;
    std::vector<std::uint16_t> array;         // sorted low bits, while sparse
    std::unique_ptr<std::uint64_t[]> bitmap;  // bitmap_words words, once dense
  };

  // Sets low's bit in a chunk's bitmap. False if it was set already.
  static bool test_and_set(std::uint64_t* bitmap, std::uint16_t low) {
    std::uint64_t& word = bitmap[low >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (low & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

  bool insert_slowly(std::uint32_t value);
  bool insert_chunked(std::uint32_t value);
  const chunk* find_chunk(std::uint16_t key) const;
  static bool insert_low(chunk& c, std::uint16_t low);

  std::size_t size_ = 0;
  std::uint32_t small_[tuning::small_set_capacity];
  // Directory slots hold a chunk's index in chunks_ plus one; 0 means none.
  // Null while the set is small.
  std::unique_ptr<std::unique_ptr<std::uint32_t[]>[]> directory_;
  std::vector<chunk> chunks_;
  // The bitmap chunk insert tests first: its key (or no_key, matching no
  // value), its bitmap and its count. Dropped when chunks_ moves its chunks.
  static constexpr std::uint32_t no_key = 0x10000;
  std::uint32_t hot_key_ = no_key;
  std::uint64_t* hot_bitmap_ = nullptr;
  std::uint32_t* hot_count_ = nullptr;
};

}  // namespace jolly
