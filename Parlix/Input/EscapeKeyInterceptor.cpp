// Taking Escape while the panel shows, with a listening fall-back.
#include "Parlix/Input/EscapeKeyInterceptor.h"

#include "Platform/Desktop/X11InputKeyTable.h"
#include "Shared/Foundation/AppLogger.h"

namespace parlix {

namespace {

constexpr int kEscapeGrab = 1;

}  // namespace

EscapeKeyInterceptor::EscapeKeyInterceptor(std::function<bool()> shouldIntercept, std::function<void()> onIntercept)
    : shouldIntercept_(std::move(shouldIntercept)), onIntercept_(std::move(onIntercept)) {}

EscapeKeyInterceptor::~EscapeKeyInterceptor() {
  if (grabber_) {
    if (isGrabbed_) grabber_->ungrab(kEscapeGrab);
    grabber_->onKey = nullptr;
  }
  if (input_ && fallbackMonitor_) input_->removeMonitor(*fallbackMonitor_);
}

bool EscapeKeyInterceptor::install(KeyGrabbing* grabber, GlobalInputSource* input) {
  if (grabber_) return true;
  if (!grabber) return false;
  grabber_ = grabber;
  input_ = input;
  grabber_->onKey = [this](int id, bool isDown, double) {
    if (id == kEscapeGrab) handleKey(isDown);
  };
  AppLogger::app().info("ESC event tap installed");
  return true;
}

void EscapeKeyInterceptor::setEnabled(bool enabled) {
  if (!grabber_) return;
  if (enabled && !isGrabbed_) {
    switch (grabber_->grab(kEscapeGrab, Shortcut{platform::VirtualKey::escape, 0})) {
      case KeyGrabbing::Result::grabbed:
        isGrabbed_ = true;
        listenOnly_ = false;
        break;
      default:
        // Another application holds Escape: listen, so the panel still closes.
        if (!listenOnly_) {
          AppLogger::app().warning("ESC 事件拦截器不可用，退化为全局监听（无法阻止事件传递）");
        }
        listenOnly_ = true;
        if (input_ && !fallbackMonitor_) {
          fallbackMonitor_ = input_->addKeyDownMonitor([this](std::optional<uint16_t> key) {
            if (key != platform::VirtualKey::escape || !isEnabled_ || isGrabbed_) return;
            if (!shouldIntercept_()) return;
            AppLogger::app().notice("ESC captured by fallback global monitor");
            onIntercept_();
          });
        }
        break;
    }
  } else if (!enabled && isGrabbed_) {
    grabber_->ungrab(kEscapeGrab);
    isGrabbed_ = false;
  }
  isEnabled_ = enabled;
}

void EscapeKeyInterceptor::handleKey(bool isDown) {
  if (!isEnabled_ || !isDown) return;  // the release of a taken press is taken too
  if (!shouldIntercept_()) return;
  AppLogger::app().notice("ESC captured by event tap");
  onIntercept_();
}

}  // namespace parlix
