#include "difference_set.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace jolly {
namespace {

constexpr std::size_t slot_bytes = tuning::table_slot_bytes;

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

// The bytes of a mapped table of table_bytes handed back at a time while it
// moves: tuning::release_step, made whole pages (munmap(2) takes pages from a
// page's start, and a page may be larger than the tuning thought: 16 or 64
// KiB on some arm64 and ppc64el systems), and no more than the table.
std::size_t release_piece_bytes(std::size_t table_bytes) {
  static const std::size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  const std::size_t wanted = std::min(tuning::release_step, table_bytes);
  return (wanted + page - 1) / page * page;
}

// Whether the count (2 or more) offsets step by one from the first, down or
// up; if so, low and high are the smallest and the largest of them. A run
// holds no value twice. Its steps are taken in 32 bits, where a run that
// wrapped would pass through 2^32 - 1, which is no offset (they lie below
// batch_top()).
bool is_run(const std::uint32_t* offsets, std::size_t count, std::uint32_t& low, std::uint32_t& high) {
  const std::uint32_t first = offsets[0];
  const auto last_step = static_cast<std::uint32_t>(count - 1);
  // Every value's distance from its place in the run, ORed: 0 only if all
  // are in place. No branch, so that the compiler can take the values a
  // vector at a time.
  std::uint32_t astray = 0;
  if (offsets[1] + 1 == first) {
    for (std::size_t i = 0; i < count; ++i) astray |= (offsets[i] + static_cast<std::uint32_t>(i)) ^ first;
    low = first - last_step;
    high = first;
  } else if (offsets[1] == first + 1) {
    for (std::size_t i = 0; i < count; ++i) astray |= (offsets[i] - static_cast<std::uint32_t>(i)) ^ first;
    low = first;
    high = first + last_step;
  } else {
    return false;
  }
  return astray == 0;
}

// Whether the count bytes from bytes on are all 0. No branch in the loop, so
// that the compiler can take them a vector at a time.
bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t taken = 0;
  for (std::size_t i = 0; i < count; ++i) taken |= bytes[i];
  return taken == 0;
}

// Sets the bits low to high of bits, whole words between the first and the
// last, if none of them is set; if one is, returns false and leaves every
// word as it was.
bool set_run(std::uint64_t* bits, std::uint32_t low, std::uint32_t high) {
  const std::uint32_t first_word = low >> 6, last_word = high >> 6;
  const std::uint64_t first_mask = ~std::uint64_t{0} << (low & 63);
  const std::uint64_t last_mask = ~std::uint64_t{0} >> (63 - (high & 63));
  if (first_word == last_word) {
    const std::uint64_t mask = first_mask & last_mask;
    if ((bits[first_word] & mask) != 0) return false;
    bits[first_word] |= mask;
    return true;
  }
  std::uint64_t taken = (bits[first_word] & first_mask) | (bits[last_word] & last_mask);
  for (std::uint32_t w = first_word + 1; w < last_word; ++w) taken |= bits[w];
  if (taken != 0) return false;
  bits[first_word] |= first_mask;
  for (std::uint32_t w = first_word + 1; w < last_word; ++w) bits[w] = ~std::uint64_t{0};
  bits[last_word] |= last_mask;
  return true;
}

// Sets the bit of each of the count offsets in bits, each word read, noted
// in noted_word and written back by itself. Returns whether any of the bits
// was set already (before the batch, or by an earlier value of it).
template <bool prefetch>
bool set_scattered(std::uint64_t* bits, const std::uint32_t* offsets, std::size_t count, std::uint64_t* noted_word) {
  bool any = false;
#pragma GCC unroll 2
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (prefetch) {
      if (i + tuning::prefetch_distance < count) {
        __builtin_prefetch(&bits[offsets[i + tuning::prefetch_distance] >> 6], 1);
      }
    }
    const std::uint32_t at = offsets[i];
    std::uint64_t& word = bits[at >> 6];
    const std::uint64_t was = word;
    noted_word[i] = was;
    const std::uint64_t bit = std::uint64_t{1} << (at & 63);
    // A branch taken only at the batch that ends the case.
    if ((was & bit) != 0) any = true;
    word = was | bit;
  }
  return any;
}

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
  if (is_flat()) release(bytes_ != nullptr ? static_cast<void*>(bytes_) : bits_, flat_map_bytes());
}

std::size_t difference_set::insert_batch_into_bytes(const std::uint32_t* offsets, std::size_t count) {
  std::uint8_t* const bytes = bytes_;
  const std::uint8_t tag = next_tag_;
  std::uint32_t low = 0, high = 0;
  if (count >= 2 && is_run(offsets, count, low, high) && all_zero(bytes + low, count)) {
    // A run stepping by one, as a zigzag case's differences do, none of it
    // in the set: one range of bytes, tested and given the tag a vector at
    // a time.
    std::memset(bytes + low, tag, count);
  } else {
    bool any = false;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t& byte = bytes[offsets[i]];
      // A branch taken only at the batch that ends the case.
      if (byte != 0) {
        any = true;
      } else {
        byte = tag;
      }
    }
    if (any) {
      std::size_t first = 0;
      for (; bytes[offsets[first]] == tag; ++first) bytes[offsets[first]] = 1;
      return first;
    }
  }
  if (tag == 255) {
    retire_tags();
  } else {
    next_tag_ = static_cast<std::uint8_t>(tag + 1);
  }
  return count;
}

std::size_t difference_set::insert_batch_into_bits(const std::uint32_t* offsets, std::size_t count) {
  // insert_batch's 1 to batch_max values, told the compiler here too, out of
  // line, so that it sees the notes below stay within their arrays however
  // batch_max is tuned.
  if (count > tuning::batch_max) __builtin_unreachable();
  std::uint64_t* const bits = bits_;
  std::uint32_t low = 0, high = 0;
  // A run stepping by one, as a zigzag case's differences do (n - 1, n - 2,
  // ...): a word at a time, a mask of its bits, whatever the first two
  // values' words.
  if (count >= 2 && is_run(offsets, count, low, high)) {
    if (set_run(bits, low, high)) return count;
    return insert_one_at_a_time(offsets, count);
  }
  bool any = false;
  if (count >= 2 && (offsets[0] ^ offsets[1]) >> 6 != 0) {
    // Values scattered over the words, as in a case in random order: each
    // word read, noted and written back by itself, which waits for nothing
    // unless two neighbours share it. A map beyond the second-level cache
    // has the word of a later value asked for while this one is set, so that
    // its miss is under way when the loop comes to it.
    std::uint64_t noted_word[tuning::batch_max];
    any = bitmap_bytes() >= tuning::prefetched_bits_min ? set_scattered<true>(bits, offsets, count, noted_word)
                                                : set_scattered<false>(bits, offsets, count, noted_word);
    if (!any) return count;
    for (std::size_t i = count; i > 0; --i) bits[offsets[i - 1] >> 6] = noted_word[i - 1];
  } else {
    // Neighbouring values, as in a zigzag case, which steps by one: the word
    // of the last value stays in a register while the values after it fall
    // into it too, since setting a bit in memory would wait for the store of
    // the one before. The words the batch came to, in order, each as it was
    // then.
    std::uint32_t noted_at[tuning::batch_max + 1];
    std::uint64_t noted_word[tuning::batch_max + 1];
    std::uint32_t held = offsets[0] >> 6;
    std::uint64_t word = bits[held];
    noted_at[0] = held;
    noted_word[0] = word;
    std::size_t noted = 1;
#pragma GCC unroll 2
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t at = offsets[i];
      if (at >> 6 != held) {
        bits[held] = word;
        held = at >> 6;
        word = bits[held];
        noted_at[noted] = held;
        noted_word[noted] = word;
        ++noted;
      }
      const std::uint64_t bit = std::uint64_t{1} << (at & 63);
      if ((word & bit) != 0) any = true;
      word |= bit;
    }
    bits[held] = word;
    if (!any) return count;
    for (std::size_t k = noted; k > 0; --k) bits[noted_at[k - 1]] = noted_word[k - 1];
  }
  // The words are as they were before the batch, the last noted put back
  // first, so that a word the batch came back to ends as it was then.
  return insert_one_at_a_time(offsets, count);
}

std::size_t difference_set::insert_one_at_a_time(const std::uint32_t* offsets, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!insert(offsets[i] + 1)) return i;
  }
  return count;
}

void difference_set::retire_tags() {
  for (std::uint32_t i = 0; i < top_; ++i) bytes_[i] = bytes_[i] != 0;
  next_tag_ = 2;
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
  if (bitmap_bytes() <= tuning::flat_map_ratio * slots * slot_bytes) {
    change_to_flat_map();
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
  // hold much more than the new one alone. The last piece may be short: it
  // ends with the table, and unmapping it takes the rest of its last page,
  // which the table's mapping holds alone.
  const std::size_t old_bytes = old_slots * slot_bytes;
  const bool mapped = is_mapped(old_bytes);
  const std::size_t piece = mapped ? release_piece_bytes(old_bytes) / slot_bytes : old_slots;
  for (std::size_t start = 0; start < old_slots; start += piece) {
    const std::size_t end = std::min(start + piece, old_slots);
    for (std::size_t i = start; i < end; ++i) {
      if (old[i] != 0) insert_into_table(old[i]);
    }
    if (mapped) ::munmap(old + start, (end - start) * slot_bytes);
  }
  if (!mapped) std::free(old);
}

void difference_set::change_to_flat_map() {
  void* const map = acquire_zeroed(flat_map_bytes());
  // Values above the inline bytes go to the table, so largest_ is above them
  // too and the map starts with the values of the inline bytes.
  if (flat_in_bytes()) {
    auto* const flat = static_cast<std::uint8_t*>(map);
    std::memcpy(flat, inline_bytes_, tuning::inline_values);
    for (std::size_t i = 0; i < table_slots_; ++i) {
      if (const std::uint32_t value = table_[i]; value != 0) flat[value - 1] = 1;
    }
    bytes_ = flat;
  } else {
    auto* const flat = static_cast<std::uint64_t*>(map);
    const auto set_bit = [flat](std::uint32_t value) {
      flat[(value - 1) >> 6] |= std::uint64_t{1} << ((value - 1) & 63);
    };
    for (std::uint32_t value = 1; value <= tuning::inline_values; ++value) {
      if (inline_bytes_[value - 1] != 0) set_bit(value);
    }
    for (std::size_t i = 0; i < table_slots_; ++i) {
      if (const std::uint32_t value = table_[i]; value != 0) set_bit(value);
    }
    bytes_ = nullptr;
    bits_ = flat;
  }
  if (table_ != nullptr) release(table_, table_slots_ * slot_bytes);
  table_ = nullptr;
  table_slots_ = 0;
  table_used_ = 0;
  table_shift_ = 64;
  top_ = largest_;
}

bool difference_set::contains(std::uint32_t value) const {
  if (value == 0 || value > largest_) return false;
  if (value <= top_) {
    if (bytes_ != nullptr) return bytes_[value - 1] != 0;
    return (bits_[(value - 1) >> 6] >> ((value - 1) & 63) & 1) != 0;
  }
  return table_ != nullptr && table_[find_slot(value)] == value;
}

std::size_t difference_set::size() const {
  std::size_t in_map = 0;
  if (bytes_ != nullptr) {
    for (std::uint32_t i = 0; i < top_; ++i) in_map += bytes_[i] != 0;
  } else {
    for (std::size_t w = 0; w < flat_map_bytes() / sizeof(std::uint64_t); ++w) {
      in_map += static_cast<std::size_t>(std::popcount(bits_[w]));
    }
  }
  return in_map + table_used_;
}

std::string difference_set::validate() const {
  if (bytes_ != nullptr) {
    for (std::uint32_t i = 0; i < top_; ++i) {
      if (bytes_[i] >= next_tag_) return "a byte of the map holds a tag no batch has given yet";
    }
  } else {
    if (bits_ == nullptr) return "the set has neither bytes nor bits";
    // Bits above top_ in the last word must be clear.
    const std::size_t words = flat_map_bytes() / sizeof(std::uint64_t);
    const unsigned used = top_ % 64;
    if (used != 0 && (bits_[words - 1] >> used) != 0) return "a bit above the largest value is set";
  }
  if (is_flat()) {
    if (top_ != largest_) return "the flat map does not reach the largest value";
    if (largest_ <= tuning::inline_values) return "a flat map replaced inline bytes that held every value";
    if ((bytes_ != nullptr) != flat_in_bytes()) return "the flat map is bits where bytes belong, or bytes where bits do";
    if (table_ != nullptr || table_slots_ != 0 || table_used_ != 0) return "a table is kept beside the flat map";
    return {};
  }
  if (bits_ != nullptr) return "the set holds bits beside its inline bytes";
  if (top_ != std::min<std::uint32_t>(largest_, tuning::inline_values)) return "the inline bytes cover the wrong values";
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
  if (bitmap_bytes() <= tuning::flat_map_ratio * table_slots_ * slot_bytes)
    return "the table is kept where a flat map would be small enough";
  std::size_t used = 0;
  for (std::size_t i = 0; i < table_slots_; ++i) {
    const std::uint32_t value = table_[i];
    if (value == 0) continue;
    ++used;
    if (value <= top_ || value > largest_) return "the table holds a value outside its range";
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
