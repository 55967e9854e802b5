// Opening the X11 session's adapters for the injection code.
#include "Parlix/Input/LinuxDesktop.h"

#include "Parlix/Input/DefaultTextInjectionService.h"
#include "Platform/Desktop/AtspiAccessibility.h"
#include "Platform/Desktop/X11Clipboard.h"
#include "Platform/Desktop/X11WindowSystem.h"
#include "Platform/Desktop/XTestKeyboard.h"
#include "Platform/System/ProcessInfo.h"

namespace parlix {

namespace {

// How long typing waits for the focused application to take in a batch of keys before
// it goes on regardless.
constexpr auto kKeyBarrierLimit = std::chrono::seconds(3);

}  // namespace

LinuxDesktop::~LinuxDesktop() = default;

std::unique_ptr<LinuxDesktop> LinuxDesktop::open() {
  std::unique_ptr<LinuxDesktop> desktop(new LinuxDesktop);
  desktop->windows_ = platform::makeX11WindowSystem();
  desktop->clipboard_ = platform::makeX11Clipboard();
  if (!desktop->windows_ || !desktop->clipboard_) return nullptr;
  std::weak_ptr<platform::WindowSystem> windows = desktop->windows_;
  desktop->keyboard_ = platform::makeXTestKeyboard([windows] {
    auto system = windows.lock();
    if (!system) return false;
    auto front = system->activeWindow();
    return front && system->roundTrip(front->window, kKeyBarrierLimit);
  });
  desktop->canSendInput_ = desktop->keyboard_ != nullptr;
  if (!desktop->keyboard_) return nullptr;
  desktop->accessibility_ = platform::makeAtspiAccessibility();
  desktop->desktop_ = std::make_unique<InjectionDesktop>(InjectionDesktop{*desktop->accessibility_, *desktop->windows_,
                                                                          *desktop->keyboard_, *desktop->clipboard_,
                                                                          static_cast<int32_t>(platform::ProcessInfo::pid())});
  return desktop;
}

std::shared_ptr<DefaultTextInjectionService> makeDefaultTextInjectionService(asio::any_io_executor executor, LinuxDesktop& desktop) {
  LinuxDesktop* owner = &desktop;
  return std::make_shared<DefaultTextInjectionService>(std::move(executor), desktop.desktop(),
                                                       [owner] { return owner->canSendInput(); });
}

}  // namespace parlix
