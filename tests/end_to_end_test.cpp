// Runs the built jolly binary on input bytes and checks what it writes to
// standard output and standard error, and how it exits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tuning.h"

namespace {

namespace tuning = jolly::tuning;

// How the child's descriptors are set up. A value of -1 for stdin closes it.
struct child_setup {
  int in = -1;
  int out = -1;
  int err = -1;
  bool ignore_sigpipe = false;
  rlim_t address_space = RLIM_INFINITY;
  std::vector<std::string> args;
};

// Starts jolly with the given descriptors as 0, 1 and 2.
pid_t spawn(const child_setup& setup) {
  std::vector<std::string> words = {JOLLY_BINARY};
  words.insert(words.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (setup.in >= 0) {
      ::dup2(setup.in, 0);
    } else {
      ::close(0);
    }
    ::dup2(setup.out, 1);
    ::dup2(setup.err, 2);
    ::signal(SIGPIPE, setup.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const rlimit limit{setup.address_space, setup.address_space};
    ::setrlimit(RLIMIT_AS, &limit);
    // A program that hangs is ended by SIGALRM (the alarm outlives execv), so
    // that the test fails with that status rather than waiting past its limit.
    ::alarm(JOLLY_CHILD_SECONDS);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or 128 plus the signal that ended the process.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int memory_file() { return ::memfd_create("jolly-test", MFD_CLOEXEC); }

std::string contents(int fd) {
  std::string text;
  char buf[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  return text;
}

struct outcome {
  std::string out;
  std::string err;
  int status;
};

// Runs jolly with setup's descriptors for the fields it leaves at -1 replaced:
// standard output and error go to memory files. Closes nothing of the caller's.
outcome run(child_setup setup) {
  const int out = setup.out < 0 ? memory_file() : -1;
  const int err = memory_file();
  if (out >= 0) setup.out = out;
  setup.err = err;
  const int status = wait_for(spawn(setup));
  outcome result{out >= 0 ? contents(out) : "", contents(err), status};
  if (out >= 0) ::close(out);
  ::close(err);
  return result;
}

// Runs jolly on input fed through a pipe.
outcome run_on(const std::string& input, std::vector<std::string> args = {},
               rlim_t address_space = RLIM_INFINITY) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {"", "pipe failed", -1};
  std::thread writer([&] {
    // The child may stop reading early; a broken pipe here is no error.
    std::signal(SIGPIPE, SIG_IGN);
    for (std::size_t done = 0; done < input.size();) {
      const ssize_t put = ::write(fds[1], input.data() + done, input.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fds[1]);
  });
  child_setup setup;
  setup.in = fds[0];
  setup.args = std::move(args);
  setup.address_space = address_space;
  const outcome result = run(setup);
  ::close(fds[0]);  // a writer still blocked on a full pipe now fails and ends
  writer.join();
  return result;
}

struct verdict_row {
  const char* name;
  std::string input;
  std::string output;
};

void check_rows(const std::vector<verdict_row>& rows) {
  for (const auto& row : rows) {
    const outcome got = run_on(row.input);
    EXPECT_EQ(got.out, row.output) << row.name;
    EXPECT_EQ(got.err, "") << row.name;
    EXPECT_EQ(got.status, 0) << row.name;
  }
}

TEST(EndToEnd, CaseLoopAndTextProtocol) {
  check_rows({
      {"empty input", "", ""},
      {"white space only", " \t\r\n\v\f\n", ""},
      {"one jolly case", "4 2 5 3 4\n", "Jolly\n"},
      {"two cases on one line", "2 8 9 1 5\n", "Jolly\nJolly\n"},
      {"blank lines, tabs and carriage returns", "\n\n4\t2 5\r3 4\r\n\n\n3 5 6 7\r\n", "Jolly\nNot jolly\n"},
      {"last line without a line feed", "4 2 5 3 4\n3 5 7 6", "Jolly\nJolly\n"},
      {"last line holding only 1", "1 7\n1\n", "Jolly\nJolly\n"},
      {"last line holding only 1 without a line feed", "1 7\n1", "Jolly\n"},
      {"a token that is not a count ends the run", "4 2 5 3 4\nx\n1 7\n", "Jolly\n"},
      {"a count too large ends the run", "1 7\n2147483648 1 2\n1 7\n", "Jolly\n"},
      {"a count with a plus sign", "+3 5 7 6\n", "Jolly\n"},
  });
}

// A case of 70000 values whose differences go back to the difference set's
// inline bytes after it has built its hash table: 1 to 300 (inline bytes),
// 65536 (above them, in a case too long to take its flat map at once: the
// table), then 301 and 302 (inline bytes again). The input ends before the
// count is reached.
std::string revisiting_case() {
  std::string input = "70000 0";
  std::int64_t value = 0;
  std::vector<std::int64_t> differences;
  for (std::int64_t d = 1; d <= 300; ++d) differences.push_back(d);
  for (std::int64_t d : {65536, 301, 302}) differences.push_back(d);
  for (std::int64_t d : differences) input += ' ' + std::to_string(value += d);
  return input + '\n';
}

TEST(EndToEnd, DifferenceTest) {
  check_rows({
      {"count 1", "1 7\n", "Jolly\n"},
      {"count 2, difference 1", "2 10 9\n", "Jolly\n"},
      {"difference 0 is below 1", "2 10 10\n", "Not jolly\n"},
      {"difference above n - 1", "2 10 12\n", "Not jolly\n"},
      {"differences 2, 1", "3 5 7 6\n", "Jolly\n"},
      {"a difference twice", "3 5 6 7\n", "Not jolly\n"},
      {"negative values", "4 -3 0 -2 -1\n", "Jolly\n"},
      {"differences 1 to 4", "5 1 2 4 7 11\n", "Jolly\n"},
      {"first difference too large", "4 2 6 3 4\n", "Not jolly\n"},
      {"count 0 and a negative count read one value", "0 5\n-7 5\n", "Jolly\nJolly\n"},
      {"count 0 alone takes its value from the next line", "0\n7 2 1 2\n", "Jolly\nJolly\n"},
      {"the most negative count", "-2147483648 3\n", "Jolly\n"},
      {"a failing line's other cases are dropped", "3 1 1 2 8 9\n", "Not jolly\n"},
      {"the discard follows a failure at the last difference", "2 4 4 1 3\n", "Not jolly\n"},
      {"no discard after a jolly case", "2 4 5 1 3\n", "Jolly\nJolly\n"},
      {"text after the failing value", "2 4 4 abc\n1 3\n", "Not jolly\nJolly\n"},
      {"values run over a line end", "3 1 2\n4\n", "Jolly\n"},
      {"the discard reaches only the failing value's line", "4 1 1\n2 3 4\n", "Not jolly\nJolly\n"},
      {"extreme values side by side", "2 -2147483648 2147483647\n2147483647 2147483647 -2147483648\n",
       "Not jolly\nNot jolly\n"},
      {"the largest count, failing at once", "2147483647 1 1 junk\n1 1\n", "Not jolly\nJolly\n"},
      {"input ends in the middle of a case", "3 1 2", "Not jolly\n"},
      {"differences back in the inline bytes after the hash table", revisiting_case(), "Not jolly\n"},
      {"input ends after a line, mid-case", "3 1 2\n", "Not jolly\n"},
      {"discard running into the end of input", "2 4 4 1 3", "Not jolly\n"},
  });
}

TEST(EndToEnd, UnreadableValuesMakeACaseNotJolly) {
  check_rows({
      {"a value that is not a number", "2 1 x\n1 7\n", "Not jolly\n"},
      {"a value too large", "2 1 99999999999\n1 7\n", "Not jolly\n"},
      {"no first value", "2\n", "Not jolly\n"},
      {"a first value that is not a number", "2 x 1\n", "Not jolly\n"},
      {"count 1 whose value cannot be read", "1\nx\n", "Jolly\n"},
  });
}

TEST(EndToEnd, ExampleFile) {
  std::ifstream expected_file(JOLLY_EXAMPLES "/cases.expected");
  std::ifstream input_file(JOLLY_EXAMPLES "/cases.txt");
  std::stringstream expected;
  std::stringstream input;
  expected << expected_file.rdbuf();
  input << input_file.rdbuf();
  ASSERT_FALSE(input.str().empty());
  const outcome got = run_on(input.str());
  EXPECT_EQ(got.out, expected.str());
  EXPECT_EQ(got.status, 0);
}

TEST(EndToEnd, ArgumentsAreIgnored) {
  const std::string input = "4 2 5 3 4\n2 10 10\n";
  const outcome plain = run_on(input);
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-x", "file"}, {"", "1 7"}}) {
    const outcome with = run_on(input, args);
    EXPECT_EQ(with.out, plain.out);
    EXPECT_EQ(with.err, "");
    EXPECT_EQ(with.status, 0);
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

// Whether the program runs under a user-mode emulator (a cross build's tests).
// The emulator holds address space of its own and opens the program's file
// on the lowest free descriptor, so two tests here cannot tell what the
// program would do on its own machine.
#if defined(JOLLY_EMULATED)
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

// The address space jolly holds once it has started and waits for input:
// its code, libraries and buffer. 0 if it cannot be read.
rlim_t idle_address_space() {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return 0;
  child_setup setup;
  setup.in = in[0];
  setup.out = 1;
  setup.err = 2;
  const pid_t pid = spawn(setup);
  ::close(in[0]);
  rlim_t bytes = 0;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int tries = 0; tries < 1000 && bytes == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream stat(proc + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    if (field != "S") continue;  // not yet blocked in its first read
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) bytes = std::stoull(line.substr(7)) * 1024;
    }
  }
  ::close(in[1]);
  wait_for(pid);
  return bytes;
}

TEST(EndToEnd, RunningOutOfMemoryIsReportedNotACrash) {
  if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
  if (emulated) GTEST_SKIP() << "the emulator's own address space does not fit an address-space limit";
  const rlim_t idle = idle_address_space();
  ASSERT_GT(idle, 0u);
  // One case of 600,000 scattered differences: its hash table grows to 4 MiB
  // while the one before it, 2 MiB, is still being moved, more than the 4 MiB
  // left above what jolly holds when it starts.
  std::string input = "2147483647 0";
  std::int64_t value = 0;
  for (std::int64_t i = 1; i <= 600000; ++i) {
    const std::int64_t difference = 1000 + i * 3571;  // distinct, below 2^31 - 1
    value += value <= 0 ? difference : -difference;
    input += ' ' + std::to_string(value);
  }
  input += '\n';
  const outcome unlimited = run_on(input);
  EXPECT_EQ(unlimited.out, "Not jolly\n") << "the input ends before the count is reached";
  EXPECT_EQ(unlimited.status, 0);
  const outcome limited = run_on(input, {}, idle + (4 << 20));
  EXPECT_EQ(limited.out, "");
  EXPECT_EQ(limited.err, "jolly: out of memory\n");
  EXPECT_EQ(limited.status, 1);
}

TEST(EndToEnd, ReadErrorOnADirectory) {
  child_setup setup;
  setup.in = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const outcome got = run(setup);
  ::close(setup.in);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, std::string("jolly: read error: ") + std::strerror(EISDIR) + "\n");
  EXPECT_EQ(got.status, 1);
}

TEST(EndToEnd, ReadErrorOnAClosedInput) {
  if (emulated) GTEST_SKIP() << "the emulator opens the program's file on the closed standard input";
  child_setup setup;  // standard input closed
  const outcome got = run(setup);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, std::string("jolly: read error: ") + std::strerror(EBADF) + "\n");
  EXPECT_EQ(got.status, 1);
}

TEST(EndToEnd, ReadErrorInTheMiddleOfACaseStillGivesItsVerdict) {
  // A Unix stream socket whose peer closes with unread data reports
  // ECONNRESET once the bytes sent before are consumed.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string sent = "1 7\n3 1 2 ";
  ASSERT_EQ(::write(pair[0], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ASSERT_EQ(::write(pair[1], "z", 1), 1);  // left unread in the peer
  ::close(pair[0]);
  child_setup setup;
  setup.in = pair[1];
  const outcome got = run(setup);
  ::close(pair[1]);
  EXPECT_EQ(got.out, "Jolly\nNot jolly\n");
  EXPECT_EQ(got.err, std::string("jolly: read error: ") + std::strerror(ECONNRESET) + "\n");
  EXPECT_EQ(got.status, 1);
}

TEST(EndToEnd, WriteErrors) {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::write(input[1], "1 7\n1 7\n", 8), 8);
  ::close(input[1]);
  {
    child_setup setup;
    setup.in = input[0];
    setup.out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const outcome got = run(setup);
    ::close(setup.out);
    EXPECT_EQ(got.err, std::string("jolly: write error: ") + std::strerror(ENOSPC) + "\n");
    EXPECT_EQ(got.status, 1);
  }
  for (bool ignore : {true, false}) {
    SCOPED_TRACE(ignore ? "SIGPIPE ignored" : "SIGPIPE default");
    int in2[2];
    int out[2];
    ASSERT_EQ(::pipe2(in2, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in2[1], "1 7\n", 4), 4);
    ::close(in2[1]);
    ::close(out[0]);  // nobody reads the verdicts
    child_setup setup;
    setup.in = in2[0];
    setup.out = out[1];
    setup.ignore_sigpipe = ignore;
    const outcome got = run(setup);
    ::close(in2[0]);
    ::close(out[1]);
    if (ignore) {
      EXPECT_EQ(got.err, std::string("jolly: write error: ") + std::strerror(EPIPE) + "\n");
      EXPECT_EQ(got.status, 1);
    } else {
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.status, 128 + SIGPIPE);
    }
  }
  ::close(input[0]);
}

// Reads one verdict line from fd, waiting up to ten seconds for it.
std::string next_line(int fd) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0) return line + "<no line within 10 s>";
    char c;
    if (::read(fd, &c, 1) != 1) return line + "<end>";
    line += c;
  }
  return line;
}

TEST(EndToEnd, VerdictsStreamWhileTheInputStaysOpen) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  child_setup setup;
  setup.in = in[0];
  setup.out = out[1];
  setup.err = 2;
  const pid_t pid = spawn(setup);
  ::close(in[0]);
  ::close(out[1]);
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {"4 2 5 3 4\n", "Jolly\n"},
      {"2 10 10\n", "Not jolly\n"},
      {"3 1 2", ""},  // a case split across writes
      {" 4 1 7\n", "Jolly\nJolly\n"},
  };
  for (const auto& [sent, verdicts] : exchanges) {
    ASSERT_EQ(::write(in[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::string got;
    while (got.size() < verdicts.size()) got += next_line(out[0]);
    EXPECT_EQ(got, verdicts) << "after sending '" << sent << "'";
  }
  ::close(in[1]);
  EXPECT_EQ(next_line(out[0]), "<end>");
  EXPECT_EQ(wait_for(pid), 0);
  ::close(out[0]);
}

TEST(EndToEnd, NonBlockingInputIsWaitedOn) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_NONBLOCK | O_CLOEXEC), 0);
  child_setup setup;
  setup.in = in[0];
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(in[1], "1 7\n", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(in[1], "2 1 2\n", 6), 6);
    ::close(in[1]);
  });
  const outcome got = run(setup);
  writer.join();
  ::close(in[0]);
  EXPECT_EQ(got.out, "Jolly\nJolly\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

TEST(EndToEnd, NonBlockingOutputIsWaitedOn) {
  // More verdicts than a pipe holds, into a non-blocking pipe read late: the
  // writes that would block are waited on, not reported as errors.
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "1 7\n2 1 1\n";
  const int in = memory_file();
  ASSERT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in, 0, SEEK_SET);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_NONBLOCK | O_CLOEXEC), 0);
  const int err = memory_file();
  child_setup setup;
  setup.in = in;
  setup.out = out[1];
  setup.err = err;
  const pid_t pid = spawn(setup);
  ::close(in);
  ::close(out[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::fcntl(out[0], F_SETFL, 0);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += "Jolly\nNot jolly\n";
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(contents(err), "");
  EXPECT_TRUE(got == expected) << got.size() << " bytes of verdicts, " << expected.size() << " expected";
  ::close(err);
}

TEST(EndToEnd, SeekableInputIsLeftJustPastWhatWasConsumed) {
  struct row {
    const char* name;
    std::string input;
    off_t offset;
  };
  const std::vector<row> rows = {
      {"stopped by a token that is not a count", "4 2 5 3 4\nx rest\n", 10},
      {"stopped after a skipped line", "2 4 4 skip me\n1 7\nend of cases\n", 18},
      {"stopped by a count too large", "1 7 99999999999 tail", 15},
      {"read to the end", "1 7\n", 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int file = memory_file();
    ASSERT_EQ(::write(file, r.input.data(), r.input.size()), static_cast<ssize_t>(r.input.size()));
    ::lseek(file, 0, SEEK_SET);
    child_setup setup;
    setup.in = file;
    const outcome got = run(setup);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(::lseek(file, 0, SEEK_CUR), r.offset);
    ::close(file);
  }
}

}  // namespace
