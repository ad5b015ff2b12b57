// Test stand-ins for a file descriptor: a byte source that plays a script of
// reads, short reads, EINTR and failures, and a sink that takes a few bytes
// at a time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_io.h"

namespace jolly::testing {

// One step of a source's script: bytes to deliver, or an errno to fail with.
struct read_step {
  std::string bytes;
  int error = 0;
};

inline read_step bytes(std::string text) { return {std::move(text), 0}; }
inline read_step error(int code) { return {{}, code}; }

// Plays its steps in order, each step's bytes split into reads of at most
// max_read bytes (and never more than the caller asks for). After the last
// step it reports the end of the input. Counts every call.
class scripted_source final : public byte_source {
 public:
  explicit scripted_source(std::vector<read_step> steps, std::size_t max_read = SIZE_MAX)
      : steps_(std::move(steps)), max_read_(max_read) {}

  ssize_t read_some(char* buf, std::size_t size) override {
    ++calls_;
    if (step_ == steps_.size()) return 0;
    read_step& now = steps_[step_];
    if (now.error != 0) {
      ++step_;
      errno = now.error;
      return -1;
    }
    const std::size_t take = std::min({size, max_read_, now.bytes.size() - offset_});
    std::memcpy(buf, now.bytes.data() + offset_, take);
    offset_ += take;
    if (offset_ == now.bytes.size()) {
      ++step_;
      offset_ = 0;
    }
    return static_cast<ssize_t>(take);
  }

  int calls() const { return calls_; }
  bool finished() const { return step_ == steps_.size(); }

 private:
  std::vector<read_step> steps_;
  std::size_t max_read_;
  std::size_t step_ = 0;
  std::size_t offset_ = 0;
  int calls_ = 0;
};

// Collects what is written, taking at most max_write bytes per call; fails
// each call whose number is listed in errors (1-based) with that errno.
class collecting_sink final : public byte_sink {
 public:
  explicit collecting_sink(std::size_t max_write = SIZE_MAX,
                           std::vector<std::pair<int, int>> errors = {})
      : max_write_(max_write), errors_(std::move(errors)) {}

  ssize_t write_some(const char* buf, std::size_t size) override {
    ++calls_;
    for (const auto& [call, code] : errors_) {
      if (call == calls_) {
        errno = code;
        return -1;
      }
    }
    const std::size_t take = std::min(size, max_write_);
    text_.append(buf, take);
    return static_cast<ssize_t>(take);
  }

  const std::string& text() const { return text_; }
  int calls() const { return calls_; }

 private:
  std::size_t max_write_;
  std::vector<std::pair<int, int>> errors_;
  std::string text_;
  int calls_ = 0;
};

}  // namespace jolly::testing
