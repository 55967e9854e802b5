// Exporting Nexilo on a listener and counting client connections in and out.
#include "Nexilo/Service/NexiloDelegate.h"

#include <mutex>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Protocols/ProtocolSupport.h"

namespace parlix {
namespace {

// Makes a connection's disconnect bookkeeping run once, however often it is reported.
struct XPCConnectionTerminationGuard {
  std::mutex lock;
  bool ended = false;

  bool markEnded() {
    std::lock_guard hold(lock);
    if (ended) return false;
    ended = true;
    return true;
  }
};

}  // namespace

NexiloDelegate::NexiloDelegate(std::shared_ptr<Nexilo> service) : sharedService_(std::move(service)) {}

void NexiloDelegate::attach(platform::Listener& listener) {
  listener.setExportedObject(exportedObject<OrchestratorProtocol>(sharedService_));
  listener.setAcceptHandler([service = sharedService_](const std::shared_ptr<platform::Connection>& connection) {
    AppLogger::orchestrator().info("🚀 [NexiloDelegate] Accepting new connection (using shared service instance)");
    service->clientConnected();
    auto guard = std::make_shared<XPCConnectionTerminationGuard>();
    connection->setInvalidationHandler([guard, service, id = connection->id()] {
      if (!guard->markEnded()) return;
      service->connectionEnded(id);
      service->clientDisconnected("invalidation");
    });
    connection->setInterruptionHandler([] {});
    AppLogger::orchestrator().info("Accepted new client connection");
    return true;
  });
}

}  // namespace parlix
