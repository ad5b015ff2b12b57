// Bytes in and bytes out: the system-call layer under the input stream and the
// verdict output, kept behind two small interfaces so that tests can stand in
// for a file descriptor with short reads, EINTR and failures.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace jolly {

// Where the input stream's bytes come from. read_some behaves as read(2):
// it returns how many bytes it placed in buf (at least one), 0 at the end of
// the input, or -1 with errno set. EINTR is the caller's to retry.
class byte_source {
 public:
  virtual ssize_t read_some(char* buf, std::size_t size) = 0;

 protected:
  ~byte_source() = default;
};

// Where verdict bytes go. write_some behaves as write(2): it returns how many
// bytes it took (at least one) or -1 with errno set.
class byte_sink {
 public:
  virtual ssize_t write_some(const char* buf, std::size_t size) = 0;

 protected:
  ~byte_sink() = default;
};

// read(2) on a descriptor. A descriptor left in non-blocking mode is waited on
// with poll(2) rather than reported as failing with EAGAIN.
class fd_source final : public byte_source {
 public:
  explicit fd_source(int fd) : fd_(fd) {}
  ssize_t read_some(char* buf, std::size_t size) override;

 private:
  int fd_;
};

// write(2) on a descriptor, waiting with poll(2) where it would block.
class fd_sink final : public byte_sink {
 public:
  explicit fd_sink(int fd) : fd_(fd) {}
  ssize_t write_some(const char* buf, std::size_t size) override;

 private:
  int fd_;
};

// Writes all of text, carrying on after partial writes and EINTR. Returns
// false, with errno set, when the sink fails.
bool write_all(byte_sink& sink, std::string_view text);

// Moves the offset of a seekable descriptor back by count bytes, so that what
// was read ahead but not consumed is left for whoever reads the file next.
// Does nothing on pipes, terminals and sockets.
void give_back(int fd, std::size_t count);

}  // namespace jolly
