// Client counting, idle checks and the grace period before the idle exit.
#include "Nexilo/Service/NexiloLifecycle.h"

#include <algorithm>
#include <cassert>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Seconds.h"

namespace parlix {

NexiloLifecycle::NexiloLifecycle(asio::any_io_executor executor, double gracePeriodSeconds, Hooks hooks)
    : lifecycleQueue_(std::move(executor), "com.tovan.parlix.orchestrator.lifecycle"),
      gracePeriodSeconds_(gracePeriodSeconds),
      hooks_(std::move(hooks)) {}

void NexiloLifecycle::clientConnected() {
  lifecycleQueue_.post([self = shared_from_this()] {
    self->activeClientConnections_ += 1;
    if (self->gracePeriodWorkItem_) {
      self->gracePeriodWorkItem_->cancel();
      self->gracePeriodWorkItem_.reset();
    }
    AppLogger::orchestrator().info(fmt::format("客户端连接 +1, 当前: {}", self->activeClientConnections_));
  });
}

void NexiloLifecycle::clientDisconnected(std::string reason) {
  lifecycleQueue_.post([self = shared_from_this(), reason = std::move(reason)] {
    self->activeClientConnections_ = std::max<std::int64_t>(self->activeClientConnections_ - 1, 0);
    AppLogger::orchestrator().info(
        fmt::format("客户端连接 -1 ({}), 当前: {}", reason, self->activeClientConnections_));
    if (self->isIdle()) {
      self->hooks_.releaseConnection("no_clients_no_sessions");
      self->startGracePeriod();
    }
  });
}

void NexiloLifecycle::scheduleIdleCheck(std::string reason) {
  lifecycleQueue_.post([self = shared_from_this(), reason = std::move(reason)] {
    if (!self->isIdle()) return;
    self->hooks_.releaseConnection(reason);
    self->startGracePeriod();
  });
}

bool NexiloLifecycle::isIdle() const {
  assert(lifecycleQueue_.isCurrent());
  return activeClientConnections_ == 0 && !hooks_.hasStreams();
}

void NexiloLifecycle::startGracePeriod() {
  assert(lifecycleQueue_.isCurrent());
  if (gracePeriodWorkItem_) gracePeriodWorkItem_->cancel();
  // The item holds the lifecycle; it looks itself up on expiry so a replaced item is inert.
  auto holder = std::make_shared<std::weak_ptr<ScheduledWork>>();
  gracePeriodWorkItem_ = lifecycleQueue_.asyncAfter(
      durationFromSeconds(gracePeriodSeconds_),
      [self = shared_from_this(), holder] { self->gracePeriodExpired(holder->lock()); });
  *holder = gracePeriodWorkItem_;
  AppLogger::orchestrator().info(fmt::format("无客户端连接，启动 {}s grace period", gracePeriodSeconds_));
}

void NexiloLifecycle::gracePeriodExpired(const std::shared_ptr<ScheduledWork>& item) {
  if (gracePeriodWorkItem_ == item) gracePeriodWorkItem_.reset();
  if (isIdle()) {
    AppLogger::orchestrator().error("Nexilo grace period 到期，无客户端连接，退出");
    hooks_.exitProcess();
    return;
  }
  AppLogger::orchestrator().info("Grace period 到期但有新连接/会话，取消退出");
}

std::int64_t NexiloLifecycle::activeClientConnections() const {
  return lifecycleQueue_.sync([this] { return activeClientConnections_; });
}

bool NexiloLifecycle::isGracePeriodArmed() const {
  return lifecycleQueue_.sync([this] { return gracePeriodWorkItem_ != nullptr; });
}

}  // namespace parlix
