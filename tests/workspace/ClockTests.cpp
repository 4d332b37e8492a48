// The GLib clock's one-shot timers on the default main context.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "tests/support/MainLoop.h"

namespace mrf {
namespace {

using namespace std::chrono_literals;

// Three timers run side by side: one that fires, one invalidated before it can fire, and one whose
// handle is discarded at once, which must keep it from running.
TEST(GLibClockTest, TimersFireOnceUnlessInvalidatedOrDropped) {
  GLibClock clock;
  EXPECT_GT(clock.now(), 1.6e9);
  const double start = clock.uptime();

  int fired = 0, invalidated = 0, dropped = 0;
  auto timer = clock.schedule(0.02, [&] { ++fired; });
  auto stopped = clock.schedule(0.01, [&] { ++invalidated; });
  stopped->invalidate();
  clock.schedule(0.01, [&] { ++dropped; });  // handle dropped at once
  EXPECT_TRUE(timer->isValid());
  EXPECT_FALSE(stopped->isValid());

  ASSERT_TRUE(test::runUntil([&] { return fired == 1; }, 2000ms));
  // Running 60ms past the first firing shows that no timer repeats and the other two stay silent.
  test::runFor(60ms);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(invalidated, 0);
  EXPECT_EQ(dropped, 0);
  // A timer that has fired reports itself invalid.
  EXPECT_FALSE(timer->isValid());
  // The 0.015 bound leaves slack below the 0.02 delay for timer rounding.
  EXPECT_GE(clock.uptime() - start, 0.015);
}

}  // namespace
}  // namespace mrf
