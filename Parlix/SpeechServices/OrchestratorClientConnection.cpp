// Connecting to Nexilo: attempts with their health checks, the generations that tell a
// current connection's events from stale ones, tear-down, loss and the reconnect loop.
#include <fmt/format.h>

#include "Parlix/SpeechServices/OrchestratorClient.h"
#include "Parlix/SpeechServices/OrchestratorClientSupport.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/ServiceNames.h"

namespace parlix {
namespace {

const AppLogger& log() { return AppLogger::xpc(); }

awaitable<bool> isCancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

void detach(const std::shared_ptr<platform::Connection>& connection) {
  connection->setInvalidationHandler({});
  connection->setInterruptionHandler({});
}

}  // namespace

awaitable<void> OrchestratorClient::doConnect(bool force, std::string reason, bool byReconnectLoop) {
  if (!force && controlPlaneReady()) {
    if (AppLogger::sample("xpc.connect.already_ready", 20)) {
      log().debug("Connect skipped, control plane already ready (" + reason + ")");
    }
    co_return;
  }
  if (inFlightConnect_) {
    if (!force) {
      log().info("Join in-flight Orchestrator connect (" + reason + ")");
      auto task = inFlightConnect_->task;
      co_await task->value();
      co_return;
    }
    log().warning("Cancelling in-flight connect before forced reconnect (" + reason + ")");
    inFlightConnect_->task->cancel();
    inFlightConnect_.reset();
  }
  if (!byReconnectLoop && reconnectTask_) {
    reconnectTask_->cancel();
    reconnectTask_.reset();
  }
  const uint64_t connectId = ++nextConnectId_;
  auto task = BackgroundTask<void>::make();
  inFlightConnect_ = InFlightConnect{connectId, task};
  // Its own task: cancelling a caller does not cancel the attempt others may share.
  task->start(queue_.executor(),
              retained(shared_from_this(), performConnect(connectId, force, std::move(reason), byReconnectLoop)));
  std::exception_ptr failure;
  try {
    co_await task->value();
  } catch (...) {
    failure = std::current_exception();
  }
  clearInFlightConnect(connectId);
  if (failure) std::rethrow_exception(failure);
}

void OrchestratorClient::clearInFlightConnect(uint64_t connectId) {
  if (inFlightConnect_ && inFlightConnect_->id == connectId) inFlightConnect_.reset();
}

awaitable<void> OrchestratorClient::checkConnectAttemptCurrent(uint64_t connectId) {
  const bool cancelled = co_await isCancelled();
  if (cancelled || !inFlightConnect_ || inFlightConnect_->id != connectId) {
    orchestrator_detail::throwCancelled();
  }
}

awaitable<void> OrchestratorClient::performConnect(uint64_t connectId, bool force, std::string reason,
                                                   bool byReconnectLoop) {
  co_await checkConnectAttemptCurrent(connectId);
  if (force || connection_ || proxy_ || isConnected_) tearDownConnection(false, false, false, false);
  log().info(fmt::format("🔍 [Connect] Creating XPC connection to: {} reason={}", kNexiloName, reason));

  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    co_await checkConnectAttemptCurrent(connectId);
    const int64_t generation = ++connectionGeneration_;
    auto connection = options_.connectNexilo();
    log().info("🔍 [Connect] XPC connection created with configured interface, setting up handlers...");
    installLossHandlers(connection, generation);
    log().info(fmt::format("🔍 [Connect] Resuming connection (attempt {}/{})...", attempt, kTries));
    log().info("🔍 [Connect] Connection resumed");
    connection_ = connection;
    log().info("🔍 [Connect] Creating remote proxy...");
    proxy_ = std::make_shared<OrchestratorProxy>(connection);
    log().info("🔍 [Connect] Proxy created successfully");
    log().info("🔍 [Connect] Performing health check (ping)...");
    const std::exception_ptr failure = co_await pingWithTimeout(proxy_, options_.healthCheckSeconds);
    co_await checkConnectAttemptCurrent(connectId);
    if (!failure) {
      log().info("🔍 [Connect] Health check PASSED ✅");
      break;
    }
    const ErrorObject object = toErrorObject(failure);
    log().error("🔍 [Connect] Health check FAILED", failure);
    log().error("🔍 [Connect] Error details: " + describe(failure));
    log().error("🔍 [Connect] Error domain: " + object.domain);
    log().error(fmt::format("🔍 [Connect] Error code: {}", object.code));
    discardTry(connection);
    if (attempt == kTries) throw ClientError::connectionFailed("XPC service health check failed: " + describe(failure));
    co_await sleepFor(attempt * options_.retryStepSeconds);
  }

  try {
    co_await registerASRBridge(true, "connect");
  } catch (...) {
    const auto failure = std::current_exception();
    if (isCancellation(failure)) throw;
    log().error("❌ ASR bridge unavailable after connect — will retry on next startStream", failure);
  }
  co_await checkConnectAttemptCurrent(connectId);
  isConnected_ = true;
  // The loop that made this connect ends by itself once it sees the success.
  if (!byReconnectLoop && reconnectTask_) reconnectTask_->cancel();
  reconnectTask_.reset();
  notifyState(true);
  log().info("✅ Connected to Orchestrator service");
}

awaitable<std::exception_ptr> OrchestratorClient::pingWithTimeout(std::shared_ptr<OrchestratorProxy> proxy,
                                                                  double seconds) {
  auto send = [proxy](Reply<> reply) { proxy->pingWithReply(std::move(reply)); };
  std::exception_ptr failure;
  try {
    co_await withTimeout(seconds, awaitReply<>(send));
  } catch (const SharedError& e) {
    failure = e.errorCase() == SharedError::Case::xpcTimeout
                  ? std::make_exception_ptr(ClientError::connectionFailed("ping timeout"))
                  : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
    if (isCancellation(failure)) throw;
  }
  co_return failure;
}

void OrchestratorClient::installLossHandlers(const std::shared_ptr<platform::Connection>& connection,
                                             int64_t generation) {
  // Both handlers hold the client and the connection weakly and only post onto the queue.
  auto onLoss = [weak = weak_from_this(), weakConnection = std::weak_ptr<platform::Connection>(connection),
                 generation, queue = queue_](const char* reason) {
    queue.post([weak, weakConnection, generation, reason] {
      if (auto self = weak.lock()) self->handleConnectionLoss(reason, weakConnection.lock(), generation);
    });
  };
  connection->setInvalidationHandler([onLoss] { onLoss("invalidated"); });
  connection->setInterruptionHandler([onLoss] { onLoss("interrupted"); });
}

void OrchestratorClient::discardTry(const std::shared_ptr<platform::Connection>& connection) {
  if (connection_ == connection) {
    connection_.reset();
    proxy_.reset();
  }
  detach(connection);
  connection->invalidate();
}

void OrchestratorClient::handleConnectionLoss(const std::string& reason,
                                              const std::shared_ptr<platform::Connection>& connection,
                                              int64_t generation) {
  if (generation != connectionGeneration_) {
    log().debug(fmt::format("Skip stale {} callback from old generation {}", reason, generation));
    return;
  }
  if (connection && connection_ && connection != connection_) {
    log().debug("Skip stale " + reason + " callback from non-current connection");
    return;
  }
  log().warning("Orchestrator connection " + reason);
  isConnected_ = false;
  if (connection_) {
    // A named connection that was only interrupted would launch Nexilo again on its next
    // call; this one is done with, the next connect makes a fresh one.
    detach(connection_);
    connection_->invalidate();
  }
  connection_.reset();
  proxy_.reset();
  markASRBridgeUnavailable("orchestrator_connection_" + reason);
  resultLogState_.clear();
  pushStats_.clear();
  failAllPending(std::make_exception_ptr(ClientError::notConnected()));
  notifyState(false);
  if (!inFlightConnect_) {
    scheduleAutoReconnect();
  } else {
    log().debug("Connection " + reason + " while connect() in progress; skip auto reconnect");
  }
}

void OrchestratorClient::tearDownConnection(bool notify, bool failPending, bool cancelInFlightConnect,
                                            bool cancelReconnect) {
  const bool existed = connection_ || proxy_ || isConnected_;
  if (cancelInFlightConnect && inFlightConnect_) {
    inFlightConnect_->task->cancel();
    inFlightConnect_.reset();
  }
  if (cancelReconnect && reconnectTask_) {
    reconnectTask_->cancel();
    reconnectTask_.reset();
  }
  if (existed) ++connectionGeneration_;
  if (connection_) {
    detach(connection_);
    connection_->invalidate();
  }
  connection_.reset();
  proxy_.reset();
  isConnected_ = false;
  isASRBridgeReady_ = false;
  if (failPending) failAllPending(std::make_exception_ptr(ClientError::notConnected()));
  if (notify && existed) notifyState(false);
}

void OrchestratorClient::failAllPending(const std::exception_ptr& error) {
  std::vector<std::string> starts;
  for (const auto& [id, pending] : pendingStarts_) starts.push_back(id);
  for (const auto& id : starts) resumePendingStart(id, error);
  std::vector<uint64_t> pushes;
  for (const auto& [id, pending] : pendingPushes_) pushes.push_back(id);
  for (auto id : pushes) resumePendingPush(id, {}, error);
  std::vector<uint64_t> routes;
  for (const auto& [id, pending] : pendingRoutes_) routes.push_back(id);
  for (auto id : routes) resumePendingRoute(id, std::nullopt, error);
}

void OrchestratorClient::scheduleAutoReconnect() {
  if (reconnectTask_) reconnectTask_->cancel();
  auto task = BackgroundTask<void>::make();
  reconnectTask_ = task;
  task->start(queue_.executor(), retained(shared_from_this(), runReconnectLoop()));
}

awaitable<void> OrchestratorClient::runReconnectLoop() {
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    try {
      co_await sleepFor(options_.reconnectDelaySeconds);
    } catch (...) {
      co_return;  // cancelled while waiting: someone else connected or tore down
    }
    if (co_await isCancelled()) co_return;
    std::exception_ptr failure;
    try {
      co_await doConnect(true, "auto_reconnect", true);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) {
      log().info(fmt::format("✅ Reconnection successful (attempt {}/{})", attempt, kTries));
      co_return;
    }
    if (co_await isCancelled()) co_return;
    log().error(fmt::format("❌ Reconnection failed (attempt {}/{})", attempt, kTries), failure);
    if (attempt == kTries) {
      log().error("❌ All reconnection attempts failed");
      co_return;
    }
  }
}

}  // namespace parlix
