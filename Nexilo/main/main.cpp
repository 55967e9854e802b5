// The Nexilo process: wires the orchestrator to its listener and runs until the idle exit.
#include <future>
#include <mutex>

#include "Nexilo/Service/Nexilo.h"
#include "Nexilo/Service/NexiloDelegate.h"
#include "Platform/IPC/Listener.h"
#include "Platform/System/BundleInfo.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/IoThreadPool.h"
#include "Shared/Foundation/LoggingBootstrap.h"
#include "Shared/Protocols/RefusedPeerLog.h"
#include "Shared/Protocols/ServiceNames.h"

int main() {
  using namespace parlix;
  platform::BundleInfo::setMain({std::string(kNexiloName), PARLIX_VERSION, "0"});
  LoggingBootstrap::configureIfNeeded();
  AppLogger::orchestrator().info("🚀 [NexiloMain] main() called - service starting");

  IoThreadPool pool(4);
  std::promise<void> idleExit;
  std::once_flag exitOnce;
  Nexilo::Options options;
  options.executor = pool.executor();
  options.settings = NexiloSettings::fromEnvironment();
  options.exitProcess = [&] { std::call_once(exitOnce, [&] { idleExit.set_value(); }); };

  std::shared_ptr<platform::Listener> listener;
  try {
    listener = platform::Listener::forService(std::string(kNexiloName));
  } catch (const std::exception& e) {
    AppLogger::orchestrator().error("❌ [NexiloMain] cannot listen", e);
    LoggingBootstrap::flushLogs();
    return 1;
  }
  auto nexilo = Nexilo::create(std::move(options));
  NexiloDelegate delegate(nexilo);
  delegate.attach(*listener);
  logRefusedPeers(*listener, AppLogger::orchestrator());
  listener->resume();
  AppLogger::orchestrator().info("Nexilo ready");

  idleExit.get_future().wait();
  // Stop in the order work flows: no new clients, no client links, no link to Tympan,
  // then the executor everything above posted to.
  listener->invalidate();
  listener->invalidateConnections();
  nexilo->shutdown();
  pool.stop();
  pool.join();
  LoggingBootstrap::flushLogs();
  return 0;
}
