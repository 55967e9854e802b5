// NotificationManager: authorisation and the keyboard-monitor notice.
#include "Parlix/Shell/NotificationManager.h"

#include <exception>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"

namespace parlix {
namespace {
const AppLogger& log() { return AppLogger::app(); }
}  // namespace

NotificationManager::NotificationManager(std::shared_ptr<UserNotificationCenter> center, Localizer localizer)
    : center_(std::move(center)), localizer_(std::move(localizer)) {
  if (!localizer_) localizer_ = [](std::string_view source) { return std::string(source); };
  log().info("NotificationManager initialized");
}

awaitable<bool> NotificationManager::requestAuthorizationIfNeeded() {
  const auto status = co_await center_->authorizationStatus();
  if (status == NotificationAuthorizationStatus::authorized) co_return true;
  if (status != NotificationAuthorizationStatus::notDetermined) {
    log().warning(fmt::format("Notification permission unavailable: {}", static_cast<int>(status)));
    co_return false;
  }
  std::exception_ptr failure;
  bool granted = false;
  try {
    granted = co_await center_->requestAuthorization();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error("Failed to request notification authorization", failure);
    co_return false;
  }
  if (granted) {
    log().info("Notification permission granted");
  } else {
    log().warning("Notification permission denied");
  }
  co_return granted;
}

awaitable<void> NotificationManager::sendInputMonitoringFailureNotification() {
  const bool authorized = co_await requestAuthorizationIfNeeded();
  if (!authorized) {
    log().warning("Cannot send notification: not authorized");
    co_return;
  }
  UserNotificationRequest request;
  request.identifier = std::string(kKeyboardTapUnhealthyIdentifier);
  request.title = localizer_(kKeyboardTapUnhealthyTitle);
  request.body = localizer_(kKeyboardTapUnhealthyBody);
  request.playsDefaultSound = true;
  request.delay = std::chrono::milliseconds(100);
  const std::string shown = request.title + " - " + request.body;

  std::exception_ptr failure;
  try {
    co_await center_->add(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log().error("Failed to send notification", failure);
  } else {
    log().info("Notification sent: " + shown);
  }
}

}  // namespace parlix
