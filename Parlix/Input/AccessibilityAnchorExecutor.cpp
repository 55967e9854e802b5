// Caret anchors from the accessibility bus.
#include "Parlix/Input/AccessibilityAnchorExecutor.h"

#include <functional>

#include "Parlix/Input/ScreenCoordinates.h"
#include "Platform/Desktop/CaretExtents.h"
#include "Platform/System/ProcessInfo.h"

namespace parlix {

AccessibilityAnchorExecutor::AccessibilityAnchorExecutor(platform::Accessibility& accessibility,
                                                         platform::WindowSystem& windows, asio::any_io_executor main)
    : accessibility_(accessibility), windows_(windows), main_(std::move(main)) {}

AccessibilityAnchorExecutor::~AccessibilityAnchorExecutor() { *alive_ = false; }

void AccessibilityAnchorExecutor::perform(const Request& request, std::function<void(Outcome)> done) {
  accessibility_.post([this, request, done = std::move(done), alive = alive_, main = main_]() mutable {
    Outcome outcome{Status::unavailable, std::nullopt};
    if (*alive) {
      const auto element = accessibility_.focusedElement(request.app.pid);
      const auto caret = element ? platform::caretExtents(accessibility_, *element) : std::nullopt;
      if (element && caret) {
        // The bus speaks in the X server's top-left coordinates; the cache in y-up ones.
        const double height = ScreenCoordinates::desktopHeight(windows_.screens());
        Anchor a;
        a.bundleID = request.app.bundleId;
        a.appPID = request.app.pid;
        a.caretRect = ScreenCoordinates::flipped(*caret, height);
        a.quality = CompletionCaretQuality::precise;
        a.caretSource = "accessibility-character-extents";
        a.capturedAt = platform::ProcessInfo::uptimeSeconds();
        a.fieldIdentity = std::hash<std::string>()(element->identity()) | 1;
        if (const auto window = accessibility_.focusedWindow(request.app.pid)) {
          a.windowIdentity = std::hash<std::string>()(window->identity()) | 1;
          if (const auto frame = accessibility_.frame(*window)) a.windowFrame = ScreenCoordinates::flipped(*frame, height);
        }
        if (const auto selection = accessibility_.selection(*element)) {
          a.selection = *selection;
        }
        a.context = request.geometryContext;
        outcome = {Status::captured, a};
      }
    }
    asio::post(main, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
  });
}

}  // namespace parlix
