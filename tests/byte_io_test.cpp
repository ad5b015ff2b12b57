/*
 * Checks the byte transfer helpers against scripted sinks and real descriptors. The sinks fail at
 * chosen calls, so text, errno and call counts can be predicted exactly; the pipes and the
 * temporary file bring in waiting, end of file and seeking as the kernel does them.
 */
#include "byte_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "scripted_source.h"

namespace jolly {
namespace {

using testing::collecting_sink;

TEST(WriteAll, CarriesOnAfterShortWritesAndEintr) {
  collecting_sink sink(1, {{2, EINTR}, {5, EINTR}});
  ASSERT_TRUE(write_all(sink, "Not jolly\n"));
  EXPECT_EQ(sink.text(), "Not jolly\n");
  // Ten bytes at one a call, plus the two interrupted calls, make 12.
  EXPECT_EQ(sink.calls(), 12);
}

TEST(WriteAll, ReportsFailureWithErrno) {
  collecting_sink sink(3, {{2, ENOSPC}});
  // Cleared first, so that ENOSPC below can only come from this call.
  errno = 0;
  EXPECT_FALSE(write_all(sink, "Jolly\n"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(sink.text(), "Jol");
}

TEST(FdSource, WaitsOnANonBlockingDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  std::thread writer([&] {
    // Gives the read time to meet an empty pipe first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(fds[1], "12", 2), 2);
    ::close(fds[1]);
  });
  fd_source source(fds[0]);
  char buf[8];
  const ssize_t got = source.read_some(buf, sizeof buf);
  writer.join();
  EXPECT_EQ(got, 2);
  // The joined writer has closed its end, so this is end of file.
  EXPECT_EQ(source.read_some(buf, sizeof buf), 0);
  ::close(fds[0]);
}

TEST(GiveBack, RewindsASeekableDescriptorAndIgnoresAPipe) {
  char path[] = "/tmp/jolly-give-back-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  ASSERT_EQ(::write(fd, "0123456789", 10), 10);
  give_back(fd, 4);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6);
  give_back(fd, 0);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 6);
  ::close(fd);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  give_back(fds[0], 3);  // must neither fail loudly nor disturb the pipe
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  char buf[4];
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 2);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace jolly
