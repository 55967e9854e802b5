// Time and delayed work on the main thread, for the logic bound to it (hotkeys, the
// anchor cache, the recorder panel's timers), so that it runs on the app's main
// executor and, in tests, on a clock the test moves by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// A piece of delayed work. Cancelling it (or dropping the handle) before it ran means it
// never runs; afterwards it changes nothing. Main thread only.
class ScheduledTask {
 public:
  struct State {
    bool cancelled = false;
    bool finished = false;
  };
  ScheduledTask() = default;
  explicit ScheduledTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ScheduledTask(ScheduledTask&&) noexcept = default;
  ScheduledTask& operator=(ScheduledTask&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ScheduledTask() { cancel(); }

  void cancel() {
    if (state_) state_->cancelled = true;
    state_.reset();
  }
  // Scheduled, not yet run and not cancelled.
  bool isPending() const { return state_ && !state_->cancelled && !state_->finished; }
  explicit operator bool() const { return isPending(); }

 private:
  std::shared_ptr<State> state_;
};

// Main thread only.
class MainScheduler {
 public:
  using Clock = std::chrono::system_clock;
  virtual ~MainScheduler() = default;

  // Seconds of system uptime (monotonic).
  virtual double uptime() const = 0;
  virtual Clock::time_point now() const = 0;
  // Runs `work` on the main thread once `delay` has passed.
  [[nodiscard]] virtual ScheduledTask after(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
  // Runs `work` on the main thread after what is queued now.
  virtual void post(std::function<void()> work) = 0;
};

// The app's scheduler: Asio timers on the main executor (MainActor's unless given).
class AsioMainScheduler final : public MainScheduler {
 public:
  explicit AsioMainScheduler(asio::any_io_executor executor);
  // The process's scheduler over MainActor's executor.
  static MainScheduler& shared();

  double uptime() const override;
  Clock::time_point now() const override;
  ScheduledTask after(std::chrono::nanoseconds delay, std::function<void()> work) override;
  void post(std::function<void()> work) override;

 private:
  asio::any_io_executor executor_;
};

}  // namespace parlix
