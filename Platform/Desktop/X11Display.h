// One Xlib connection of our own, with its atoms and property readers; the base of the
// X11 adapters.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace parlix::platform {

// Opens its own connection to $DISPLAY. Not thread-safe: its owner serialises access
// (every adapter holds one and locks around its use). Errors of requests are recorded
// instead of ending the process, for every connection of the process.
class X11Display {
 public:
  // nullopt when no X server can be reached.
  static std::unique_ptr<X11Display> open();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name);

  // Raw property values; nullopt when the property is absent or of another type.
  std::optional<std::vector<unsigned long>> cardinals(Window window, const char* property, Atom type);
  std::optional<std::string> bytes(Window window, const char* property, Atom type);
  std::optional<std::string> utf8String(Window window, const char* property);
  std::optional<unsigned long> windowProperty(Window window, const char* property);

  // Drops the events that arrived on this connection (owners that do not read events
  // call it so nothing piles up); the key map is always fetched afresh instead.
  void discardEvents();
  // The key code that types `keysym` in any group at level 1 or 2 of a freshly read key
  // map; 0 when none does.
  KeyCode keycodeOf(unsigned long keysym);

  // Runs `request` and reports whether the server answered it without an error.
  template <class F>
  bool checked(F&& request) {
    beginChecking();
    request();
    return endChecking();
  }

 private:
  explicit X11Display(Display* display) : display_(display) {}
  void beginChecking();
  bool endChecking();

  Display* display_;
  std::map<std::string, Atom> atoms_;
};

}  // namespace parlix::platform
