// The app's NotificationManager, speaking to the desktop's notification service.
#include <memory>

#include "Parlix/App/FreedesktopNotificationCenter.h"
#include "Parlix/Shell/NotificationManager.h"

namespace parlix {

NotificationManager& NotificationManager::shared() {
  static auto* manager = new NotificationManager(std::make_shared<FreedesktopNotificationCenter>());
  return *manager;
}

}  // namespace parlix
