// Window-manager hints and the input shape of one of our own floating windows, through
// the toolkit's X connection.
#pragma once

#include <vector>

#include "Platform/Desktop/Geometry.h"

typedef struct _XDisplay Display;

namespace parlix::platform {

// Stateless; call on the thread that owns `display` (the GUI thread).
struct X11PanelWindow {
  // Asks the window manager to keep the mapped window above others, on every virtual
  // desktop, and out of task bars and pagers.
  static void keepAboveOnAllDesktops(Display* display, unsigned long window);
  // The window takes the pointer only inside these rectangles (window coordinates,
  // y down); elsewhere clicks reach whatever lies beneath. Empty: nowhere.
  static void setInputShape(Display* display, unsigned long window, const std::vector<Rect>& rects);
  // Whether a compositing manager runs (translucent window areas then show through;
  // without one they would be drawn black).
  static bool hasCompositingManager(Display* display);
};

}  // namespace parlix::platform
