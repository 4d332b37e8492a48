/*
 * Implements the clock on GLib: real and monotonic microsecond times become seconds, and each
 * scheduled timer is a one-shot g_timeout source. The caller's shared_ptr owns the GLibTimer,
 * while the source carries only a heap weak_ptr that its destroy notify deletes. A fire after the
 * handle is gone therefore does nothing, and the destructor removes any pending source.
 */
#include "platform/Clock.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

namespace mrf {
namespace {

class GLibTimer final : public Timer, public std::enable_shared_from_this<GLibTimer> {
 public:
  explicit GLibTimer(std::function<void()> fire) : fire_(std::move(fire)) {}
  ~GLibTimer() override { cancelSource(); }

  void start(double seconds) {
    // Negative and non-finite delays become 0 ms, and huge ones clamp to G_MAXUINT before the
    // cast; 1.5 s gives 1500 ms.
    const double ms = std::isfinite(seconds) ? std::max(seconds, 0.0) * 1000.0 : 0.0;
    const guint interval = static_cast<guint>(std::min(ms, static_cast<double>(G_MAXUINT)));
    // The source holds only a weak reference: dropping the handle stops the timer.
    auto* weak = new std::weak_ptr<GLibTimer>(weak_from_this());
    source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &GLibTimer::onFire, weak,
                                 [](gpointer data) { delete static_cast<std::weak_ptr<GLibTimer>*>(data); });
  }

  void invalidate() override {
    valid_ = false;
    fire_ = nullptr;
    cancelSource();
  }
  bool isValid() const override { return valid_; }

 private:
  static gboolean onFire(gpointer data) {
    auto self = static_cast<std::weak_ptr<GLibTimer>*>(data)->lock();
    if (!self) return G_SOURCE_REMOVE;
    // The source ends with this call, so its id is forgotten before the callback can invalidate or
    // drop the timer.
    self->source_ = 0;
    if (!self->valid_) return G_SOURCE_REMOVE;
    self->valid_ = false;
    // The callback is moved out and valid_ cleared before it runs, so it sees the timer as fired;
    // `self` keeps the object alive even if the callback drops the last handle.
    auto fire = std::move(self->fire_);
    self->fire_ = nullptr;
    if (fire) fire();
    return G_SOURCE_REMOVE;
  }

  void cancelSource() {
    if (source_ != 0) {
      g_source_remove(source_);
      source_ = 0;
    }
  }

  std::function<void()> fire_;
  guint source_ = 0;
  bool valid_ = true;
};

}  // namespace

double GLibClock::now() const { return static_cast<double>(g_get_real_time()) / 1e6; }

double GLibClock::uptime() const { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

std::shared_ptr<Timer> GLibClock::schedule(double seconds, std::function<void()> fire) {
  auto timer = std::make_shared<GLibTimer>(std::move(fire));
  timer->start(seconds);
  return timer;
}

Clock& Clock::system() {
  static GLibClock clock;
  return clock;
}

}  // namespace mrf
