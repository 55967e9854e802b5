// Where and when the user last clicked anywhere on the desktop.
#pragma once

#include <chrono>
#include <optional>

#include "Parlix/Input/GlobalInputSource.h"

namespace parlix {

// Main thread only; one shared instance runs for the life of the app.
class GlobalClickTracker {
 public:
  static GlobalClickTracker& shared();

  // Starts listening to left clicks unless it already does; without trust nothing
  // happens (a later call may succeed). The monitor is never removed.
  void startTracking(GlobalInputSource& input);
  bool isTracking() const { return token_.has_value(); }

  std::optional<platform::Point> lastClickPosition() const { return lastClickPosition_; }
  std::optional<std::chrono::system_clock::time_point> lastClickTime() const { return lastClickTime_; }
  double validityDuration() const { return 10.0; }
  // The last click, if it happened within validityDuration() of `now`.
  std::optional<platform::Point> recentClick(std::chrono::system_clock::time_point now) const;

 private:
  std::optional<platform::Point> lastClickPosition_;
  std::optional<std::chrono::system_clock::time_point> lastClickTime_;
  std::optional<GlobalInputSource::Token> token_;
};

}  // namespace parlix
