// Desktop notices through the freedesktop notification service on the session bus.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Parlix/Shell/UserNotificationCenter.h"
#include "Shared/Foundation/Error.h"

class QDBusMessage;

namespace parlix {

class DesktopNotificationError : public Error {
 public:
  using Error::Error;
};

// Main thread, with the Qt loop running. Notices may be shown once a notification
// service has answered (there is no permission to ask for on this desktop); with no
// service, asking fails with the bus's error, which the caller logs. Every call on the
// bus is bounded by kCallTimeoutMs.
class FreedesktopNotificationCenter final : public UserNotificationCenter {
 public:
  static constexpr int kCallTimeoutMs = 5000;

  explicit FreedesktopNotificationCenter(std::string appName = "Parlix");

  awaitable<NotificationAuthorizationStatus> authorizationStatus() override;
  awaitable<bool> requestAuthorization() override;
  awaitable<void> add(UserNotificationRequest request) override;

 private:
  struct Pending;
  awaitable<QDBusMessage> call(QDBusMessage message);

  std::string appName_;
  bool serviceAnswered_ = false;
  std::map<std::string, std::shared_ptr<Pending>> pending_;  // by request identifier
  std::map<std::string, std::uint32_t> shownIds_;            // the service's ids, by request identifier
};

}  // namespace parlix
