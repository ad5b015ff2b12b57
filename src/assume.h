// Preconditions: JOLLY_ASSUME(condition) states what a function needs of its
// caller. Where JOLLY_CHECKS is defined (Debug builds, the sanitizer and fuzz
// builds, or any build configured with -DJOLLY_CHECKS=ON), a condition that
// does not hold ends the program on standard error with the condition and
// where it was asked; elsewhere the condition is not even evaluated, and
// costs nothing.
#pragma once

#if defined(JOLLY_CHECKS)
#include <cstdio>
#include <cstdlib>

namespace jolly::detail {

// Reports a broken precondition and aborts: a caller's fault, which no input
// can cause, so nothing is left to clean up.
[[noreturn, gnu::cold, gnu::noinline]] inline void precondition_failed(const char* condition, const char* file,
                                                                        int line) noexcept {
  std::fprintf(stderr, "jolly: precondition failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

}  // namespace jolly::detail

#define JOLLY_ASSUME(condition) \
  ((condition) ? static_cast<void>(0) : ::jolly::detail::precondition_failed(#condition, __FILE__, __LINE__))
#else
// Unevaluated: the condition must still compile, but generates no code.
#define JOLLY_ASSUME(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
