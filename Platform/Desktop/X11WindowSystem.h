// The window system of an X11 desktop: EWMH for the active window and activation,
// RandR for the monitors, XKB for the keyboard layout.
#pragma once

#include <memory>

#include "Platform/Desktop/WindowSystem.h"

namespace parlix::platform {

// nullptr when no X server can be reached.
std::unique_ptr<WindowSystem> makeX11WindowSystem();

}  // namespace parlix::platform
