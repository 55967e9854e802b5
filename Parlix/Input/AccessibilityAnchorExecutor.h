// The caret of the focused field of an application, read through the accessibility bus
// for the hotkey-time anchor cache: the caret's screen rectangle (from the extents of the
// characters around it), the field's and window's identities and the selection.
#pragma once

#include <memory>

#include "Parlix/Input/HotkeyAnchorCache.h"
#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/WindowSystem.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Main thread; the reads run on the accessibility thread and each answer comes back to
// `mainExecutor`. The accessibility adapter is the one the app shares (its focus tracking
// follows the application in front by itself, so retargeting changes nothing here).
class AccessibilityAnchorExecutor final : public FocusAXExecuting {
 public:
  AccessibilityAnchorExecutor(platform::Accessibility& accessibility, platform::WindowSystem& windows,
                              asio::any_io_executor mainExecutor);
  ~AccessibilityAnchorExecutor() override;

  void perform(const Request& request, std::function<void(Outcome)> done) override;
  void retargetGeometryObserver(std::optional<int32_t>) override {}

 private:
  platform::Accessibility& accessibility_;
  platform::WindowSystem& windows_;
  asio::any_io_executor main_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace parlix
