// Global left-click tracking.
#include "Parlix/Input/GlobalClickTracker.h"

#include "Shared/Foundation/AppLogger.h"

namespace parlix {

GlobalClickTracker& GlobalClickTracker::shared() {
  static GlobalClickTracker tracker;
  return tracker;
}

void GlobalClickTracker::startTracking(GlobalInputSource& input) {
  if (token_) return;
  if (!input.isTrusted()) return;
  token_ = input.addMouseButtonMonitor([this](const MouseButtonChange& e) {
    if (e.button != 1 || !e.isDown) return;
    lastClickPosition_ = e.location;
    lastClickTime_ = std::chrono::system_clock::now();
  });
  AppLogger::app().info("🖱️ [GlobalClickTracker] Started tracking global clicks");
}

std::optional<platform::Point> GlobalClickTracker::recentClick(std::chrono::system_clock::time_point now) const {
  if (!lastClickPosition_ || !lastClickTime_) return std::nullopt;
  if (std::chrono::duration<double>(now - *lastClickTime_).count() > validityDuration()) return std::nullopt;
  return lastClickPosition_;
}

}  // namespace parlix
