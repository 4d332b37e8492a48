#include "tests/support/MainLoop.h"

#include <glib.h>

// A sanitized build runs several times slower; a wait for something that
// comes ends as soon as it comes, so a longer limit costs passing tests
// nothing.
#ifndef MRF_TEST_WAIT_SCALE
#define MRF_TEST_WAIT_SCALE 1
#endif

namespace mrf::test {

namespace {

// Wakes the context when the deadline passes, so a blocking iteration cannot
// outlive it.
class DeadlineSource {
 public:
  explicit DeadlineSource(std::chrono::milliseconds after) {
    auto ms = after.count() < 0 ? 0 : after.count();
    id_ = g_timeout_add(static_cast<guint>(ms), &DeadlineSource::fire, this);
  }
  ~DeadlineSource() {
    if (!fired_) g_source_remove(id_);
  }
  DeadlineSource(const DeadlineSource&) = delete;
  DeadlineSource& operator=(const DeadlineSource&) = delete;
  bool fired() const { return fired_; }

 private:
  static gboolean fire(gpointer data) {
    static_cast<DeadlineSource*>(data)->fired_ = true;
    return G_SOURCE_REMOVE;
  }
  guint id_ = 0;
  bool fired_ = false;
};

// Wakes the context now and then, so a condition set by another thread
// without touching the context is still seen promptly.
class TickSource {
 public:
  TickSource() { id_ = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr); }
  ~TickSource() { g_source_remove(id_); }
  TickSource(const TickSource&) = delete;
  TickSource& operator=(const TickSource&) = delete;

 private:
  guint id_ = 0;
};

}  // namespace

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  GMainContext* context = g_main_context_default();
  DeadlineSource deadline(timeout * MRF_TEST_WAIT_SCALE);
  TickSource tick;
  while (!deadline.fired()) {
    g_main_context_iteration(context, TRUE);
    if (done()) return true;
  }
  return done();
}

void runFor(std::chrono::milliseconds duration) {
  GMainContext* context = g_main_context_default();
  DeadlineSource deadline(duration);
  while (!deadline.fired()) g_main_context_iteration(context, TRUE);
}

void drainPending() {
  GMainContext* context = g_main_context_default();
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace mrf::test
