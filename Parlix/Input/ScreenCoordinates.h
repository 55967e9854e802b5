// The one place where the X server's coordinates (origin at the top left, y downwards)
// turn into the bottom-left coordinates that placement decisions use, and back.
#pragma once

#include <vector>

#include "Platform/Desktop/Geometry.h"

namespace parlix {

// Pure; any thread. `desktopHeight`: the height of the whole X screen (the root window).
struct ScreenCoordinates {
  static platform::Rect flipped(const platform::Rect& rect, double desktopHeight);
  static platform::Point flipped(const platform::Point& point, double desktopHeight);
  static platform::Screen flipped(const platform::Screen& screen, double desktopHeight);
  static std::vector<platform::Screen> flipped(const std::vector<platform::Screen>& screens, double desktopHeight);
  // The bottom edge of the lowest screen: the root window's height.
  static double desktopHeight(const std::vector<platform::Screen>& screens);
};

}  // namespace parlix
