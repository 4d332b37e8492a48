/*
 * Tests the main-thread dispatch helpers. isMainThread tells the test's own thread apart from a
 * worker. runOnMain runs work inline when it is called on the main thread, while postToMain always
 * defers the work to the loop. Work sent from a worker waits for the main loop and runs there in
 * sending order, whichever of the two calls sent it. The Liveness case shows that a watch token
 * expires on invalidate or when its owner is destroyed, and that a token taken after invalidate is
 * live again.
 */
#include "platform/MainDispatch.h"

#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace mrf {
namespace {

using namespace std::chrono_literals;

TEST(MainDispatch, KnowsTheMainThread) {
  EXPECT_TRUE(isMainThread());
  bool onWorker = true;
  // join() orders the worker's write to onWorker before the check below, so reading the plain bool
  // is race-free.
  std::thread([&] { onWorker = isMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST(MainDispatch, RunsAtOnceOnTheMainThreadAndPostAlwaysQueues) {
  test::drainPending();
  std::vector<int> order;
  runOnMain([&] { order.push_back(1); });
  EXPECT_EQ(order, std::vector<int>{1});

  // Even on the main thread postToMain does not run inline, so 2 is pushed first and the vector
  // holds {1, 2} until runUntil iterates the loop.
  postToMain([&] { order.push_back(3); });
  order.push_back(2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(test::runUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainDispatch, WorkFromAWorkerRunsOnTheMainThreadInOrder) {
  std::mutex mutex;
  std::vector<int> order;
  // Atomic because it would be incremented by whichever thread ends up running the work.
  std::atomic<int> offMain{0};
  // No loop iterates while the worker posts: the work must still wait for the
  // main thread rather than run on the worker.
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) {
      // i is captured by value so each closure keeps its own index after the loop advances.
      auto work = [&, i] {
        if (!isMainThread()) ++offMain;
        std::lock_guard lock(mutex);
        order.push_back(i);
      };
      // Odd indices go through runOnMain and even ones through postToMain, so the 0..19 check
      // below proves the two calls keep the worker's order relative to each other.
      if (i % 2)
        runOnMain(work);
      else
        postToMain(work);
    }
  });
  worker.join();
  {
    std::lock_guard lock(mutex);
    // All 20 sends are done after join, yet nothing has run, because no loop has iterated yet.
    EXPECT_TRUE(order.empty());
  }
  EXPECT_TRUE(test::runUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 20;
  }));
  EXPECT_EQ(offMain.load(), 0);
  // Reading order without the mutex is fine here, since runUntil has returned and no other thread
  // touches the vector any more.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(MainDispatch, LivenessTokenExpiresOnInvalidate) {
  Liveness live;
  const std::weak_ptr<void> first = live.watch();
  EXPECT_FALSE(first.expired());
  live.invalidate();
  EXPECT_TRUE(first.expired());
  const std::weak_ptr<void> second = live.watch();
  EXPECT_FALSE(second.expired());
  std::weak_ptr<void> gone;
  {
    Liveness scoped;
    gone = scoped.watch();
  }
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace mrf
