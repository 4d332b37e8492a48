#pragma once
// Drives the default GLib main context from a test body, with a deadline so a
// lost callback fails the test instead of hanging it.
#include <chrono>
#include <functional>

namespace mrf::test {

// Iterates the default main context until `done()` is true or `timeout`
// passes. Returns done()'s final value. `done` is checked before the first
// iteration, so an already-finished condition returns at once.
bool runUntil(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Iterates the default main context for `duration` (for "nothing else
// happens" checks).
void runFor(std::chrono::milliseconds duration);

// Dispatches whatever is ready now, without blocking.
void drainPending();

}  // namespace mrf::test
