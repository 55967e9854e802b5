// Global keyboard and mouse input of an X11 session: every key and button of every
// device as XInput2 raw events (listening only, nothing is taken from the application
// in front), and grabs that take chosen keys away from it (a recorded key combination,
// Escape while the recorder panel shows, the volume buttons of a headset).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Desktop/Geometry.h"

namespace parlix::platform {

class DesktopInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One key or button event seen by the listener.
struct RawInputEvent {
  enum class Kind { keyDown, keyUp, buttonDown, buttonUp };
  Kind kind = Kind::keyDown;
  int keycode = 0;            // X keycode (keys)
  unsigned long keysym = 0;   // the key's keysym without modifiers (keys)
  int button = 0;             // 1 left, 2 middle, 3 right, 4-7 wheel (buttons)
  bool isRepeat = false;      // an auto-repeated key-down
  int sourceDevice = 0;       // the physical (slave) device that sent it
  unsigned long serverTimeMs = 0;
  double uptime = 0;          // seconds of system uptime when the event was read
  std::optional<Point> pointer;  // root coordinates, y down; set on key-down and button-down
};

// A key or button of a grab, taken away from the application in front.
struct GrabbedKeyEvent {
  int grabId = 0;
  bool isDown = true;
  bool isRepeat = false;
  int sourceDevice = 0;  // 0 when X does not say (core grabs)
  double uptime = 0;
};

struct InputDeviceInfo {
  int id = 0;
  std::string name;
  bool isKeyboard = false;  // a physical keyboard-like device (slave keyboard)
  std::optional<std::string> node;  // "/dev/input/eventN" when the driver publishes it
};

enum class GrabResult {
  grabbed,
  taken,       // another client holds that combination
  unknownKey,  // the keyboard has no key for the keysym
};

// Owns a private X connection. Either a thread of its own reads it (handlers run on that
// thread, one event at a time, in the order X sent them, and must return quickly; every
// other method: any thread, including from inside a handler), or the owner's thread does:
// it watches fileDescriptor() and calls dispatch() when it is readable, handlers run
// inside dispatch(), and every method must be called on that thread. The methods that
// answer wait for the server.
class X11InputMonitor {
 public:
  struct Handlers {
    std::function<void(const RawInputEvent&)> onRawEvent;
    std::function<void(const GrabbedKeyEvent&)> onGrabbedKey;
    std::function<void()> onDevicesChanged;  // a device was added or removed
    // Reader::caller: a method's round trip read events into the connection's queue
    // where the watched descriptor no longer shows them; the owner calls dispatch()
    // soon (not from inside this callback).
    std::function<void()> onEventsQueued;
  };

  enum class Reader { ownThread, caller };
  // Connects to $DISPLAY. Throws DesktopInputError when it cannot be reached or lacks
  // XInput 2.2.
  static std::unique_ptr<X11InputMonitor> open(Handlers handlers, Reader reader = Reader::ownThread);
  ~X11InputMonitor();  // stops the thread; no handler runs after it returns
  X11InputMonitor(const X11InputMonitor&) = delete;
  X11InputMonitor& operator=(const X11InputMonitor&) = delete;

  // A passive grab of a key with exactly these core modifiers (ShiftMask, Mod1Mask, ...),
  // whatever the Caps Lock and Num Lock states. grabId: the caller's name for it, echoed
  // in its events; a grab under an id already in use replaces that one.
  GrabResult grabKey(int grabId, unsigned long keysym, unsigned modifiers);
  // A passive grab of a key of one device only, with any modifiers.
  GrabResult grabDeviceKey(int grabId, int deviceId, unsigned long keysym);
  // Releases a grab of either kind; unknown ids are ignored.
  void ungrab(int grabId);

  // Whether the keyboard holds any key that produces this keysym down now.
  bool isKeyDown(unsigned long keysym);
  std::optional<Point> pointerLocation();  // root coordinates, y down
  std::vector<InputDeviceInfo> devices();
  Size rootSize();
  // Waits until the server has handled everything asked so far.
  void sync();

  // Reader::caller only: the connection to watch, and the handling of what arrived.
  int fileDescriptor() const;
  void dispatch();

 private:
  struct Impl;
  explicit X11InputMonitor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlix::platform
