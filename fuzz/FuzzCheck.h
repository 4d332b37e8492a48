#pragma once
// The one way a fuzz target reports a broken promise: say which, then abort,
// so libFuzzer keeps the input and the replay test fails on it.
#include <cstdio>
#include <cstdlib>

namespace mrf::fuzz {

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "fuzz target: broken promise: %s\n", promise);
  std::abort();
}

}  // namespace mrf::fuzz
