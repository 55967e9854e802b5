// Global keyboard and mouse input as the hotkey layer, the anchor cache and the click
// tracker see it: monitors whose events arrive on the main thread, the hardware state of
// a key and the pointer. Positions are in the y-up screen space (origin at the bottom
// left of the desktop).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "Platform/Desktop/Geometry.h"

namespace parlix {

// A modifier key went down or up: the key's virtual key code and the modifier flags that
// hold after the change (one family flag stays set while either of its keys is down).
struct ModifierChange {
  uint16_t keyCode = 0;
  uint32_t flags = 0;
  double timestamp = 0;  // the event's own time, seconds
  double uptime = 0;     // system uptime when it arrived
  platform::Point location;
};

struct MouseButtonChange {
  int button = 0;  // 1 left, 2 middle, 3 right, 4-7 wheel
  bool isDown = true;
  double uptime = 0;
  platform::Point location;
};

// Main thread. Monitors only listen: they take nothing from the application in front.
class GlobalInputSource {
 public:
  using Token = uint64_t;
  virtual ~GlobalInputSource() = default;

  virtual Token addModifierMonitor(std::function<void(const ModifierChange&)> handler) = 0;
  virtual Token addMouseButtonMonitor(std::function<void(const MouseButtonChange&)> handler) = 0;
  // Any key pressed anywhere (not auto-repeats), with its virtual key code when the key
  // table knows the key.
  virtual Token addKeyDownMonitor(std::function<void(std::optional<uint16_t> virtualKey)> handler) = 0;
  virtual void removeMonitor(Token token) = 0;

  // Whether the key is down on the keyboard now; nullopt when that cannot be read.
  virtual std::optional<bool> isKeyDown(uint16_t virtualKey) = 0;
  virtual platform::Point mouseLocation() = 0;
  // Whether global input can be watched at all (an X11 session was reached).
  virtual bool isTrusted() = 0;
};

// A button of a media remote: 0 volume up, 1 volume down, 16 play.
struct MediaKeyEvent {
  int keyCode = 0;
  bool isDown = true;
  bool isRepeat = false;
  uint64_t sender = 0;  // the device that sent it; 0 unknown
};

// The media keys of every device, listened to, plus grabs that take chosen keys of
// headset devices away from the desktop. Main thread.
class MediaKeyTap {
 public:
  enum class StartResult { active, listenOnly, failed };
  virtual ~MediaKeyTap() = default;

  virtual StartResult start(std::function<void(const MediaKeyEvent&)> handler) = 0;
  virtual void stop() = 0;
  // Takes these keys (0, 1) of every headset device away from the desktop, now and for
  // headsets plugged in later, until the next call or stop(). False when a key could
  // not be taken: it then still reaches the handler, but also the desktop.
  virtual bool swallowHeadsetKeys(const std::set<int>& keyCodes) = 0;
  // Reads the device's kind afresh.
  virtual bool isHeadsetSender(uint64_t sender) = 0;
};

}  // namespace parlix
