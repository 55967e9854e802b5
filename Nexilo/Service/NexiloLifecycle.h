// Client counting and the idle exit of the orchestrator process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Shared/Foundation/SerialQueue.h"

namespace parlix {

// Owned by Nexilo. Every body runs on the queue "com.tovan.parlix.orchestrator.lifecycle";
// the public methods return at once. Once no client is connected and no stream record is
// left, the Tympan connection is released and a grace period starts; when it ends with
// the process still idle, `exitProcess` runs (flush the logs, exit with status 0).
class NexiloLifecycle : public std::enable_shared_from_this<NexiloLifecycle> {
 public:
  struct Hooks {
    std::function<bool()> hasStreams;                         // any stream record left
    std::function<void(const std::string&)> releaseConnection;  // reason
    std::function<void()> exitProcess;
  };

  NexiloLifecycle(asio::any_io_executor executor, double gracePeriodSeconds, Hooks hooks);

  void clientConnected();                             // Any thread.
  void clientDisconnected(std::string reason);        // Any thread.
  // Called whenever stream records were removed.
  void scheduleIdleCheck(std::string reason);         // Any thread.

  // For diagnostics and tests; they block until the queue answers. Any thread but the queue's.
  std::int64_t activeClientConnections() const;
  bool isGracePeriodArmed() const;

 private:
  void startGracePeriod();  // On queue.
  void gracePeriodExpired(const std::shared_ptr<ScheduledWork>& item);  // On queue.
  bool isIdle() const;      // On queue.

  SerialQueue lifecycleQueue_;
  const double gracePeriodSeconds_;
  const Hooks hooks_;
  std::int64_t activeClientConnections_ = 0;
  std::shared_ptr<ScheduledWork> gracePeriodWorkItem_;
};

}  // namespace parlix
