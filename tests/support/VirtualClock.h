/*
 * Runs a Clock on virtual time, where nothing fires until advance() moves time forward. schedule
 * records each timer as an absolute due time and keeps only a weak_ptr to it. advance repeatedly
 * picks the earliest valid due timer, so timers that a callback schedules inside the window fire
 * too. Example: with timers due at now+2 and now+1, advance(3) fires the +1 timer, then the +2
 * timer, and ends at now+3.
 */
#pragma once
// A clock on virtual time: timers fire only when a test moves time forward.
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Clock.h"

namespace mrf::test {

class VirtualClock final : public Clock {
 public:
  class VirtualTimer final : public Timer {
   public:
    VirtualTimer(double at, std::function<void()> fire) : at_(at), fire_(std::move(fire)) {}
    void invalidate() override {
      valid_ = false;
      fire_ = nullptr;
    }
    bool isValid() const override { return valid_; }
    double at() const { return at_; }

   private:
    friend class VirtualClock;
    double at_;
    std::function<void()> fire_;
    bool valid_ = true;
  };

  double now() const override { return now_; }
  double uptime() const override { return uptime_; }
  std::shared_ptr<Timer> schedule(double seconds, std::function<void()> fire) override {
    // A negative delay is clamped to zero, making the timer due at the current time.
    auto timer = std::make_shared<VirtualTimer>(now_ + std::max(seconds, 0.0), std::move(fire));
    timers_.push_back(timer);
    return timer;
  }

  // Moves time forward, firing every due timer in order at its own time.
  void advance(double seconds) {
    const double target = now_ + seconds;
    for (;;) {
      std::shared_ptr<VirtualTimer> next;
      for (const auto& weak : timers_) {
        auto timer = weak.lock();
        if (!timer || !timer->valid_ || timer->at_ > target) continue;
        // Strict `<` breaks ties by schedule order, earliest scheduled first.
        if (!next || timer->at_ < next->at_) next = timer;
      }
      if (!next) break;
      // uptime moves by the same steps as now, so the two keep their starting offset.
      uptime_ += next->at_ - now_;
      now_ = next->at_;
      next->valid_ = false;
      // The timer is marked invalid and its callback moved out first, so a callback sees it
      // invalid and may schedule new timers without re-entering itself.
      auto fire = std::move(next->fire_);
      if (fire) fire();
    }
    uptime_ += target - now_;
    now_ = target;
    // Timers that fired, were invalidated or whose owner dropped them are pruned.
    std::erase_if(timers_, [](const auto& weak) {
      auto timer = weak.lock();
      return !timer || !timer->valid_;
    });
  }

  std::size_t pendingTimers() const {
    return std::count_if(timers_.begin(), timers_.end(), [](const auto& weak) {
      auto timer = weak.lock();
      return timer && timer->valid_;
    });
  }

  // Changes only now, not uptime, and fires nothing.
  void setNow(double seconds) { now_ = seconds; }

 private:
  double now_ = 1'800'000'000;
  double uptime_ = 5000;
  std::vector<std::weak_ptr<VirtualTimer>> timers_;
};

}  // namespace mrf::test
