#include "byte_io.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace jolly {
namespace {

// Blocks until fd is ready for events. False, with errno set, if poll fails.
bool wait_for(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool would_block(ssize_t result) {
  return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

ssize_t fd_source::read_some(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, size);
    if (!would_block(got)) return got;
    if (!wait_for(fd_, POLLIN)) return -1;
  }
}

ssize_t fd_sink::write_some(const char* buf, std::size_t size) {
  for (;;) {
    const ssize_t put = ::write(fd_, buf, size);
    if (!would_block(put)) return put;
    if (!wait_for(fd_, POLLOUT)) return -1;
  }
}

bool write_all(byte_sink& sink, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = sink.write_some(text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void give_back(int fd, std::size_t count) {
  // On a pipe or terminal lseek fails with ESPIPE: there is nothing to give
  // back to, and nothing to report.
  if (count > 0) ::lseek(fd, -static_cast<off_t>(count), SEEK_CUR);
}

}  // namespace jolly
