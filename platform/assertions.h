// Checks of the engine's own invariants, built into the sanitizer and fuzz builds (the CMake
// switch KIV_ASSERTIONS) and left out of releases. A failed check is a bug of ours, never
// bad input: damaged archives are refused by the code's ordinary checks, so these may stop
// the process at once, with where and what. Checks that need more than an expression go
// inside #if KIV_ASSERTIONS.
#pragma once

#ifndef KIV_ASSERTIONS
#define KIV_ASSERTIONS 0
#endif

#if KIV_ASSERTIONS
#include <cstdio>
#include <cstdlib>

namespace kiv {
[[noreturn]] inline void assertion_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, what);
  std::abort();
}
}  // namespace kiv

#define KIV_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::kiv::assertion_failed(#cond, __FILE__, __LINE__))
#else
#define KIV_ASSERT(cond) static_cast<void>(0)
#endif

