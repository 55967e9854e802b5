// The desktop adapters of an X11 session put together for the injection code: AT-SPI
// accessibility, the window system, XTest keys (waiting on the focused application
// between borrowed keys) and the CLIPBOARD selection.
#pragma once

#include <memory>

#include "Parlix/Input/InjectionDesktop.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

class DefaultTextInjectionService;

// Owns the adapters; created once per process, on any thread.
class LinuxDesktop {
 public:
  // nullptr when no X server can be reached (the accessibility bus may still be missing:
  // targets are then never captured and pastes go out blind).
  static std::unique_ptr<LinuxDesktop> open();
  ~LinuxDesktop();

  InjectionDesktop& desktop() { return *desktop_; }
  // Whether synthetic input reaches other applications (an X server with XTest).
  bool canSendInput() const { return canSendInput_; }

 private:
  LinuxDesktop() = default;
  std::unique_ptr<platform::Accessibility> accessibility_;
  std::shared_ptr<platform::WindowSystem> windows_;
  std::unique_ptr<platform::Keyboard> keyboard_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<InjectionDesktop> desktop_;
  bool canSendInput_ = false;
};

// The service over the session's desktop; `executor` should have two threads or more.
// The desktop must outlive the service.
std::shared_ptr<DefaultTextInjectionService> makeDefaultTextInjectionService(asio::any_io_executor executor, LinuxDesktop& desktop);

}  // namespace parlix
