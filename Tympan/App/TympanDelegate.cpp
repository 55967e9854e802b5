// Client counting of accepted connections.
#include "Tympan/App/TympanDelegate.h"

#include "Shared/Foundation/AppLogger.h"
#include "Tympan/App/XPCConnectionTerminationGuard.h"

namespace parlix {

bool TympanDelegate::shouldAcceptNewConnection(const std::shared_ptr<platform::Connection>& connection) {
  AppLogger::asr().info("🚀🚀🚀 [TympanDelegate] listener(_:shouldAcceptNewConnection:) called");
  sharedService_->clientConnected();
  auto guard = std::make_shared<XPCConnectionTerminationGuard>();
  connection->setInvalidationHandler([guard, service = sharedService_, id = connection->id()] {
    AppLogger::xpc().info("Tympan connection invalidated");
    if (!guard->markEnded()) return;
    service->connectionEnded(id);
    service->clientDisconnected("invalidation");
  });
  connection->setInterruptionHandler([] { AppLogger::xpc().warning("Tympan connection interrupted"); });
  AppLogger::xpc().info("Tympan accepted new connection");
  return true;
}

}  // namespace parlix
