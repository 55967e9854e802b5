// Global input of an X11 session for the hotkey layer: the raw listener turned into
// modifier changes, button presses and media keys on the main thread, key grabs for the
// shortcut registrar and the Escape interceptor, and headset volume buttons taken away
// from the desktop.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Parlix/Input/GlobalInputSource.h"
#include "Parlix/Input/GlobalShortcutRegistrar.h"
#include "Platform/Desktop/HeadsetDeviceClassifier.h"
#include "Platform/Desktop/X11InputMonitor.h"
#include "Shared/Foundation/Asio.h"

namespace parlix {

// Created and used on the main thread. Its X connection is read by the main thread
// itself when `watchReadable` is given (one wake-up per key: the shortest way from a key
// to its trigger), else by a thread of its own that hands every event to `mainExecutor`.
class X11DesktopInput final : public GlobalInputSource, public MediaKeyTap {
 public:
  // Watches a descriptor on the main thread: `onReadable` runs there each time it can be
  // read, until the returned token is dropped.
  using FileWatch = std::function<std::shared_ptr<void>(int fd, std::function<void()> onReadable)>;

  struct Options {
    // Decides whether an input device is a headset remote; the device tree by default.
    std::function<bool(const platform::InputDeviceInfo&)> isHeadsetDevice;
    FileWatch watchReadable;
  };

  // A FileWatch for a main thread that runs this io_context.
  static FileWatch ioContextWatch(asio::io_context& io);

  // nullptr when no X11 session can be reached (no display, or a Wayland session whose
  // global keys X cannot see), with the reason in `whyNot`.
  static std::unique_ptr<X11DesktopInput> open(asio::any_io_executor mainExecutor, Options options = {},
                                               std::string* whyNot = nullptr);
  ~X11DesktopInput() override;

  // A grabber of its own for each user (the registrar, the Escape interceptor).
  std::unique_ptr<KeyGrabbing> makeKeyGrabber();
  platform::X11InputMonitor& monitor();

  // GlobalInputSource
  Token addModifierMonitor(std::function<void(const ModifierChange&)> handler) override;
  Token addMouseButtonMonitor(std::function<void(const MouseButtonChange&)> handler) override;
  Token addKeyDownMonitor(std::function<void(std::optional<uint16_t>)> handler) override;
  void removeMonitor(Token token) override;
  std::optional<bool> isKeyDown(uint16_t virtualKey) override;
  platform::Point mouseLocation() override;
  bool isTrusted() override { return true; }

  // MediaKeyTap
  StartResult start(std::function<void(const MediaKeyEvent&)> handler) override;
  void stop() override;
  bool swallowHeadsetKeys(const std::set<int>& keyCodes) override;
  bool isHeadsetSender(uint64_t sender) override;

  struct State;

 private:
  X11DesktopInput(std::shared_ptr<State> state, Options options);

  std::shared_ptr<State> state_;
};

}  // namespace parlix
