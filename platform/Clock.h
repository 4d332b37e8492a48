#pragma once
// Time and one-shot timers behind one interface, so code with delays can run
// on the GLib main loop in the application and on virtual time in tests.
#include <functional>
#include <memory>

namespace mrf {

// A scheduled one-shot timer. Invalidating it (or dropping the last handle)
// guarantees the callback never runs afterwards.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void invalidate() = 0;
  // True until the timer fired or was invalidated.
  virtual bool isValid() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970.
  virtual double now() const = 0;
  // Seconds since an arbitrary start that never jumps (system uptime).
  virtual double uptime() const = 0;
  // Runs `fire` once on the main context after `seconds` (at least 0). The
  // callback runs only while the returned handle is alive and valid.
  virtual std::shared_ptr<Timer> schedule(double seconds, std::function<void()> fire) = 0;

  // The process-wide clock on the default GLib main context.
  static Clock& system();
};

// Clock on the default GLib main context: g_get_real_time, g_get_monotonic_time
// and g_timeout_add.
class GLibClock final : public Clock {
 public:
  double now() const override;
  double uptime() const override;
  std::shared_ptr<Timer> schedule(double seconds, std::function<void()> fire) override;
};

}  // namespace mrf
