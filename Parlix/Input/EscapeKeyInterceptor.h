// Escape as the recorder panel's cancel key: while enabled, Escape is taken from the
// application in front (a grab that is held only while the panel shows), and each
// press the owner wants to take runs its handler once. When another application holds
// Escape the press is still seen, but it also reaches that application.
#pragma once

#include <functional>
#include <optional>

#include "Parlix/Input/GlobalInputSource.h"
#include "Parlix/Input/GlobalShortcutRegistrar.h"

namespace parlix {

// Main thread only. Owned by the floating window manager for the life of the process.
class EscapeKeyInterceptor {
 public:
  // shouldIntercept: asked for every Escape press (true: take it); onIntercept: once per
  // taken press.
  EscapeKeyInterceptor(std::function<bool()> shouldIntercept, std::function<void()> onIntercept);
  ~EscapeKeyInterceptor();
  EscapeKeyInterceptor(const EscapeKeyInterceptor&) = delete;
  EscapeKeyInterceptor& operator=(const EscapeKeyInterceptor&) = delete;

  // false when there is no way to take the key (no X11 session); the owner then falls
  // back to listening only.
  bool install(KeyGrabbing* grabber, GlobalInputSource* input);
  // Takes Escape (true) or gives it back (false).
  void setEnabled(bool enabled);
  bool isEnabled() const { return isEnabled_; }
  // Escape is held by another application: presses are only listened to.
  bool isListenOnly() const { return listenOnly_; }

 private:
  void handleKey(bool isDown);

  std::function<bool()> shouldIntercept_;
  std::function<void()> onIntercept_;
  KeyGrabbing* grabber_ = nullptr;
  GlobalInputSource* input_ = nullptr;
  std::optional<GlobalInputSource::Token> fallbackMonitor_;
  bool isGrabbed_ = false;
  bool isEnabled_ = false;
  bool listenOnly_ = false;
};

}  // namespace parlix
