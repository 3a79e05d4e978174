// The automatic-start timer as an interface: the console backs it with a Qt timer, the headless
// loop and the tests with ManualTimer, which fires only when its owner polls it.
#pragma once

#include <chrono>
#include <functional>

namespace orvane::shell {

// A repeating timer: while enabled, it fires once every interval.
class Timer {
 public:
  virtual ~Timer() = default;
  // Enabling a disabled timer starts a new interval; enabling an enabled one changes nothing.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  virtual void SetInterval(std::chrono::milliseconds interval) = 0;
  void SetOnTimer(std::function<void()> on_timer) { on_timer_ = std::move(on_timer); }

 protected:
  void Fire() {
    if (on_timer_) on_timer_();
  }

 private:
  std::function<void()> on_timer_;
};

// Fires from Poll when an interval has run out on the clock it is given. Ticks that were missed
// are not made up: like a window timer, one late tick stands for all of them.
class ManualTimer : public Timer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ManualTimer(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

  void SetEnabled(bool enabled) override {
    if (enabled && !enabled_) due_ = now_() + interval_;
    enabled_ = enabled;
  }
  bool Enabled() const override { return enabled_; }
  void SetInterval(std::chrono::milliseconds interval) override {
    interval_ = interval;
    if (enabled_) due_ = now_() + interval_;
  }
  // Moves the next tick; later ones keep the interval (the headless start delay).
  void FireIn(std::chrono::milliseconds delay) { due_ = now_() + delay; }

  void Poll() {
    if (!enabled_ || now_() < due_) return;
    due_ = now_() + interval_;  // before firing: the handler may disable or re-arm the timer
    Fire();
  }

 private:
  std::function<Clock::time_point()> now_;
  std::chrono::milliseconds interval_{1000};
  bool enabled_ = false;
  Clock::time_point due_{};
};

}  // namespace orvane::shell
