// Flipping rectangles and points between top-left and bottom-left screen coordinates.
#include "Parlix/Input/ScreenCoordinates.h"

#include <algorithm>

namespace parlix {

platform::Rect ScreenCoordinates::flipped(const platform::Rect& rect, double desktopHeight) {
  if (rect.isNull()) return rect;
  const platform::Rect r = rect.standardized();
  return {r.x, desktopHeight - r.y - r.height, r.width, r.height};
}

platform::Point ScreenCoordinates::flipped(const platform::Point& point, double desktopHeight) {
  return {point.x, desktopHeight - point.y};
}

platform::Screen ScreenCoordinates::flipped(const platform::Screen& screen, double desktopHeight) {
  return {screen.name, flipped(screen.frame, desktopHeight), flipped(screen.visibleFrame, desktopHeight)};
}

std::vector<platform::Screen> ScreenCoordinates::flipped(const std::vector<platform::Screen>& screens, double desktopHeight) {
  std::vector<platform::Screen> out;
  out.reserve(screens.size());
  for (const auto& screen : screens) out.push_back(flipped(screen, desktopHeight));
  return out;
}

double ScreenCoordinates::desktopHeight(const std::vector<platform::Screen>& screens) {
  double height = 0;
  for (const auto& screen : screens) height = std::max(height, screen.frame.maxY());
  return height;
}

}  // namespace parlix
