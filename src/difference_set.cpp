#include "difference_set.h"

#include <algorithm>
#include <bit>

namespace jolly {
namespace {

constexpr std::uint16_t high_bits(std::uint32_t value) { return static_cast<std::uint16_t>(value >> 16); }
constexpr std::uint16_t low_bits(std::uint32_t value) { return static_cast<std::uint16_t>(value); }

}  // namespace

bool difference_set::insert_slowly(std::uint32_t value) {
  if (!directory_) {
    std::uint32_t* small_end = small_ + size_;
    if (std::find(small_, small_end, value) != small_end) return false;
    if (size_ < tuning::small_set_capacity) {
      small_[size_++] = value;
      return true;
    }
    // The inline array is full: move its values into chunks.
    directory_.reset(new std::unique_ptr<std::uint32_t[]>[block_slots]);
    size_ = 0;
    for (std::uint32_t kept : small_) insert_chunked(kept);
  }
  return insert_chunked(value);
}

bool difference_set::insert_chunked(std::uint32_t value) {
  const std::uint16_t key = high_bits(value);
  auto& block = directory_[key >> block_bits];
  if (!block) block.reset(new std::uint32_t[block_slots]());
  std::uint32_t& slot = block[key & (block_slots - 1)];
  if (slot == 0) {
    if (chunks_.size() == chunks_.capacity()) hot_key_ = no_key;  // the chunks are about to move
    chunks_.push_back(chunk{key, 0, {}, {}});
    slot = static_cast<std::uint32_t>(chunks_.size());
  }
  chunk& c = chunks_[slot - 1];
  if (!insert_low(c, low_bits(value))) return false;
  ++size_;
  if (c.bitmap) {
    hot_key_ = key;
    hot_bitmap_ = c.bitmap.get();
    hot_count_ = &c.count;
  }
  return true;
}

bool difference_set::insert_low(chunk& c, std::uint16_t low) {
  if (!c.bitmap) {
    const auto at = std::lower_bound(c.array.begin(), c.array.end(), low);
    if (at != c.array.end() && *at == low) return false;
    if (c.array.size() < tuning::chunk_array_max) {
      c.array.insert(at, low);
      ++c.count;
      return true;
    }
    // Dense enough that the bitmap is the smaller form.
    c.bitmap.reset(new std::uint64_t[bitmap_words]());
    for (std::uint16_t kept : c.array) test_and_set(c.bitmap.get(), kept);
    std::vector<std::uint16_t>().swap(c.array);
  }
  if (!test_and_set(c.bitmap.get(), low)) return false;
  ++c.count;
  return true;
}

const difference_set::chunk* difference_set::find_chunk(std::uint16_t key) const {
  const auto& block = directory_[key >> block_bits];
  if (!block) return nullptr;
  const std::uint32_t slot = block[key & (block_slots - 1)];
  return slot == 0 ? nullptr : &chunks_[slot - 1];
}

bool difference_set::contains(std::uint32_t value) const {
  if (!directory_) return std::find(small_, small_ + size_, value) != small_ + size_;
  const chunk* c = find_chunk(high_bits(value));
  if (c == nullptr) return false;
  const std::uint16_t low = low_bits(value);
  if (c->bitmap) return (c->bitmap[low >> 6] >> (low & 63) & 1) != 0;
  return std::binary_search(c->array.begin(), c->array.end(), low);
}

std::string difference_set::validate() const {
  if (!directory_) {
    if (size_ > tuning::small_set_capacity) return "small set holds more than its capacity";
    for (std::size_t i = 0; i < size_; ++i) {
      if (std::find(small_ + i + 1, small_ + size_, small_[i]) != small_ + size_)
        return "small set holds a value twice";
    }
    if (!chunks_.empty()) return "small set has chunks";
    return {};
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    const chunk& c = chunks_[i];
    if (find_chunk(c.key) != &c) return "directory does not lead to chunk " + std::to_string(c.key);
    if (c.count == 0) return "chunk " + std::to_string(c.key) + " is empty";
    if (c.bitmap) {
      if (!c.array.empty()) return "bitmap chunk " + std::to_string(c.key) + " keeps an array";
      std::size_t bits = 0;
      for (std::size_t w = 0; w < bitmap_words; ++w) bits += static_cast<std::size_t>(std::popcount(c.bitmap[w]));
      if (bits != c.count) return "bitmap chunk " + std::to_string(c.key) + " miscounts its bits";
      if (c.count <= tuning::chunk_array_max) return "bitmap chunk " + std::to_string(c.key) + " is sparse";
    } else {
      if (c.array.size() != c.count) return "array chunk " + std::to_string(c.key) + " miscounts its entries";
      if (c.array.size() > tuning::chunk_array_max) return "array chunk " + std::to_string(c.key) + " is too long";
      if (std::adjacent_find(c.array.begin(), c.array.end(), std::greater_equal<>()) != c.array.end())
        return "array chunk " + std::to_string(c.key) + " is not strictly ascending";
    }
    total += c.count;
  }
  for (std::size_t b = 0; b < block_slots; ++b) {
    if (!directory_[b]) continue;
    for (std::size_t s = 0; s < block_slots; ++s) {
      const std::uint32_t slot = directory_[b][s];
      if (slot > chunks_.size()) return "directory slot points past the chunks";
      if (slot != 0 && chunks_[slot - 1].key != ((b << block_bits) | s))
        return "directory slot leads to the wrong chunk";
    }
  }
  if (total != size_) return "chunk counts do not add up to the size";
  return {};
}

}  // namespace jolly
