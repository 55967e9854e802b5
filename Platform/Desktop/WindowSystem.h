// The application in front, its windows, activation, the screens, the pointer and the
// keyboard layout, as the X server and the window manager (EWMH) tell them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/Geometry.h"

namespace parlix::platform {

// One top-level window of an application.
struct WindowInfo {
  uint64_t window = 0;
  std::optional<int32_t> pid;
  // The application's id, the Linux counterpart of a bundle identifier: the GTK
  // application id or KDE desktop file when the window names one, else the WM_CLASS
  // class ("Google-chrome", "org.remmina.Remmina"), else its instance name.
  std::optional<std::string> appId;
  // The WM_CLASS class, the name the desktop shows for the application.
  std::optional<std::string> appName;
  std::optional<std::string> title;
  bool operator==(const WindowInfo&) const = default;
};

// The keyboard layout in use (its XKB group).
struct InputSource {
  std::optional<std::string> identifier;  // the layout and variant, "de", "us(intl)"
  std::optional<std::string> name;        // the group's name, "German"
  std::optional<bool> asciiCapable;       // the layout types the ASCII letters
  bool operator==(const InputSource&) const = default;
};

// Any thread; calls are serialised inside. Coordinates are those of the X root window
// (origin at the top left of the whole desktop).
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The active window (the application in front); nullopt when none is active.
  virtual std::optional<WindowInfo> activeWindow() = 0;
  // The topmost window of a process among the window manager's client windows.
  virtual std::optional<WindowInfo> windowOfProcess(int32_t pid) = 0;
  // Asks the window manager to activate the window; true when the request went out
  // (whether it worked shows in activeWindow() afterwards).
  virtual bool activate(uint64_t window) = 0;
  // The window's frame with its decorations.
  virtual std::optional<Rect> frame(uint64_t window) = 0;
  // Monitors, with the part of each that the panels leave to windows.
  virtual std::vector<Screen> screens() = 0;
  virtual std::optional<Point> pointerLocation() = 0;
  virtual InputSource inputSource() = 0;
  // Waits until the client owning `window` has handled every event sent to it before
  // this call (a _NET_WM_PING round trip), at most `limit`. False when the client does
  // not answer pings or did not answer in time.
  virtual bool roundTrip(uint64_t window, std::chrono::milliseconds limit) = 0;
};

}  // namespace parlix::platform
