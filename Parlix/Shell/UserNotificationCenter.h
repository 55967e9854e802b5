// The desktop's notification service as the app uses it: whether notices may be shown,
// asking for that, and handing over a notice.
#pragma once

#include <chrono>
#include <string>

#include "Shared/Foundation/Asio.h"

namespace parlix {

// The integer values are the ones log lines show.
enum class NotificationAuthorizationStatus { notDetermined = 0, denied = 1, authorized = 2, provisional = 3, ephemeral = 4 };

struct UserNotificationRequest {
  // A newer request with the same identifier replaces a pending or shown older one.
  std::string identifier;
  std::string title;
  std::string body;
  bool playsDefaultSound = true;
  // Shown once this much time has passed after add().
  std::chrono::milliseconds delay{0};
};

// Main thread.
class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  virtual awaitable<NotificationAuthorizationStatus> authorizationStatus() = 0;
  // Asks for alerts and sounds: true when granted; throws when the request fails.
  virtual awaitable<bool> requestAuthorization() = 0;
  // Completes once the notice was handed to the desktop (or replaced by a newer one with
  // its identifier); throws when the desktop refuses it or does not answer.
  virtual awaitable<void> add(UserNotificationRequest request) = 0;
};

}  // namespace parlix
