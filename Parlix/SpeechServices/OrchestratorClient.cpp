// The client's construction, its public calls (each hops onto the client's queue), the
// reply budgets and the repair classification.
#include "Parlix/SpeechServices/OrchestratorClient.h"

#include <algorithm>
#include <set>

#include "Parlix/Shell/NotificationCenter.h"
#include "Parlix/SpeechServices/OrchestratorClientSupport.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Foundation/Seconds.h"
#include "Shared/Foundation/Timeout.h"
#include "Shared/Protocols/ConnectionErrors.h"
#include "Shared/Protocols/ServiceNames.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

inline constexpr EnumTable<StartStreamRepairStrategy, 2> kRepairTable{{{
    {StartStreamRepairStrategy::bridgeRefresh, "bridgeRefresh"},
    {StartStreamRepairStrategy::fullReconnect, "fullReconnect"},
}}};

void postAsAppNotification(const StartStreamControlPlaneEvent& event) {
  NotificationCenter::defaultCenter().post(AppNotification(AppNotificationName::startStreamControlPlaneEvent, {},
                                                           UserInfo{{"streamId", event.streamId},
                                                                    {"event", event.event},
                                                                    {"coldASRConnect", event.coldASRConnect},
                                                                    {"bridgeRepair", event.bridgeRepair}}));
}

bool isLocalModelEngine(EngineType e) {
  return e == EngineType::qwenASRSwiftStreaming || e == EngineType::nemotronASRSwiftStreaming ||
         e == EngineType::voxtralASRSwiftStreaming;
}

bool isTwelveSecondEngine(EngineType e) {
  return e == EngineType::speechAnalyzer || e == EngineType::deepgram || e == EngineType::soniox ||
         e == EngineType::elevenLabs;
}

}  // namespace

std::string_view rawValue(StartStreamRepairStrategy strategy) { return kRepairTable.raw(strategy); }

std::shared_ptr<OrchestratorClient> OrchestratorClient::make(asio::any_io_executor executor, Options options) {
  if (!options.connectNexilo) options.connectNexilo = [] { return connectToService(kNexiloName); };
  if (!options.connectTympan) options.connectTympan = [] { return connectToService(kTympanName); };
  if (!options.postControlPlaneEvent) options.postControlPlaneEvent = postAsAppNotification;
  return std::shared_ptr<OrchestratorClient>(new OrchestratorClient(std::move(executor), std::move(options)));
}

OrchestratorClient::OrchestratorClient(asio::any_io_executor executor, Options options)
    : queue_(std::move(executor), "com.tovan.parlix.orchestrator-client"), options_(std::move(options)) {
  AppLogger::xpc().info("OrchestratorClient initialized");
}

OrchestratorClient::~OrchestratorClient() {
  if (inFlightConnect_) inFlightConnect_->task->cancel();
  if (reconnectTask_) reconnectTask_->cancel();
  if (connection_) {
    connection_->setInvalidationHandler({});
    connection_->setInterruptionHandler({});
    connection_->invalidate();
  }
}

void OrchestratorClient::setConnectionStateHandler(ConnectionStateHandler handler) {
  std::lock_guard lock(handlerMutex_);
  onConnectionStateChanged_ = std::move(handler);
}

void OrchestratorClient::notifyState(bool connected) {
  ConnectionStateHandler handler;
  {
    std::lock_guard lock(handlerMutex_);
    handler = onConnectionStateChanged_;
  }
  if (handler) handler(connected);
}

// Every public call runs its body on the queue and keeps the client alive until it ends.
awaitable<bool> OrchestratorClient::isControlPlaneReady() {
  auto body = [](std::shared_ptr<OrchestratorClient> self) -> awaitable<bool> { co_return self->controlPlaneReady(); };
  return onQueue(queue_, body(shared_from_this()));
}

awaitable<void> OrchestratorClient::connect(bool force, std::string reason) {
  return onQueue(queue_, retained(shared_from_this(), doConnect(force, std::move(reason), false)));
}

awaitable<void> OrchestratorClient::disconnect() {
  auto body = [](std::shared_ptr<OrchestratorClient> self) -> awaitable<void> {
    self->tearDownConnection(true, true, true, true);
    AppLogger::xpc().info("Disconnected from Orchestrator service");
    co_return;
  };
  return onQueue(queue_, body(shared_from_this()));
}

awaitable<void> OrchestratorClient::forceReconnect() {
  auto body = [](std::shared_ptr<OrchestratorClient> self) -> awaitable<void> {
    AppLogger::xpc().warning("🔄 [Reconnect] Forcing reconnect and endpoint refresh");
    self->tearDownConnection(false, false, true, true);
    co_await self->doConnect(true, "explicit_reconnect", false);
  };
  return onQueue(queue_, body(shared_from_this()));
}

awaitable<bool> OrchestratorClient::ensureASRBridgeReady() {
  return onQueue(queue_, retained(shared_from_this(), doEnsureASRBridgeReady()));
}

awaitable<void> OrchestratorClient::startStream(ASRStreamStartRequest request) {
  return onQueue(queue_, retained(shared_from_this(), doStartStream(std::move(request))));
}

awaitable<std::vector<AsrResult>> OrchestratorClient::pushAudio(std::string streamId, Data pcmData, bool last,
                                                                std::optional<int64_t> remainingMs) {
  return onQueue(queue_,
                 retained(shared_from_this(), doPushAudio(std::move(streamId), std::move(pcmData), last, remainingMs)));
}

awaitable<void> OrchestratorClient::stopStream(std::string streamId) {
  return onQueue(queue_, retained(shared_from_this(), doStopStream(std::move(streamId))));
}

awaitable<RouteResp> OrchestratorClient::route(std::string streamId, std::string text) {
  return onQueue(queue_, retained(shared_from_this(), doRoute(std::move(streamId), std::move(text))));
}

awaitable<void> OrchestratorClient::ping() { return onQueue(queue_, retained(shared_from_this(), doPing())); }

awaitable<void> OrchestratorClient::warmupEngines(std::optional<std::vector<EngineType>> selectedEngines) {
  return onQueue(queue_, retained(shared_from_this(), doWarmup(std::move(selectedEngines))));
}

awaitable<void> OrchestratorClient::resetEngineHealth(EngineType engine) {
  return onQueue(queue_, retained(shared_from_this(), doResetEngineHealth(engine)));
}

awaitable<void> OrchestratorClient::sendFinalize(std::string streamId, EngineType engine) {
  return onQueue(queue_, retained(shared_from_this(), doSendFinalize(std::move(streamId), engine)));
}

awaitable<OrchestratorClient::Snapshot> OrchestratorClient::snapshot() {
  auto body = [](std::shared_ptr<OrchestratorClient> self) -> awaitable<Snapshot> {
    Snapshot s;
    s.isConnected = self->isConnected_;
    s.isASRBridgeReady = self->isASRBridgeReady_;
    s.hasConnection = self->connection_ != nullptr;
    s.connectInFlight = self->inFlightConnect_.has_value();
    s.reconnectLoopRunning = self->reconnectTask_ && !self->reconnectTask_->isDone();
    s.connectionGeneration = self->connectionGeneration_;
    s.asrBridgeGeneration = self->asrBridgeGeneration_;
    s.pendingStarts = self->pendingStarts_.size();
    s.pendingPushes = self->pendingPushes_.size();
    s.pendingRoutes = self->pendingRoutes_.size();
    std::set<std::string> streams;
    for (const auto& [id, state] : self->resultLogState_) streams.insert(id);
    for (const auto& [id, stats] : self->pushStats_) streams.insert(id);
    s.streamsWithState = streams.size();
    co_return s;
  };
  return onQueue(queue_, body(shared_from_this()));
}

awaitable<std::optional<pid_t>> OrchestratorClient::nexiloPid() {
  auto body = [](std::shared_ptr<OrchestratorClient> self) -> awaitable<std::optional<pid_t>> {
    if (!self->connection_) co_return std::nullopt;
    co_return self->connection_->peerPid();
  };
  return onQueue(queue_, body(shared_from_this()));
}

double OrchestratorClient::startStreamTimeoutBudget(const std::optional<std::string>& engineHint,
                                                    const std::optional<std::vector<EngineType>>& selectedEngines) {
  // The resolved hint counts as one more engine of the selection.
  std::vector<EngineType> engines = selectedEngines.value_or(std::vector<EngineType>{});
  if (engineHint) {
    if (auto hint = EngineTypes::resolveIdentifier(std::string_view(*engineHint))) engines.push_back(*hint);
  }
  auto any = [&](bool (*test)(EngineType)) { return std::any_of(engines.begin(), engines.end(), test); };
  if (any(isLocalModelEngine)) return 45.0;
  if (any(isTwelveSecondEngine)) return 12.0;
  return 5.0;
}

std::optional<StartStreamRepairStrategy> OrchestratorClient::startStreamRepairStrategy(const ErrorObject& error) {
  const std::string description = UnicodeText::lowercased(error.localizedDescription);
  for (std::string_view pathProblem : {"asr readiness check failed", "asr connection not ready", "asr endpoint unavailable"}) {
    if (description.find(pathProblem) != std::string::npos) return StartStreamRepairStrategy::bridgeRefresh;
  }
  if (error.domain == SharedError::kDomain && error.code == 1003) return StartStreamRepairStrategy::bridgeRefresh;
  // The positional form of a shared error that crossed without its own domain.
  if (error.domain == "Shared.SharedError" && error.code == 2) return StartStreamRepairStrategy::bridgeRefresh;
  if (ConnectionErrors::isConnectionError(error) &&
      (error.code == ConnectionErrors::kInvalid || error.code == ConnectionErrors::kInterrupted ||
       error.code == ConnectionErrors::kReplyInvalid)) {
    return StartStreamRepairStrategy::fullReconnect;
  }
  return std::nullopt;
}

double OrchestratorClient::pushTimeout(std::optional<int64_t> remainingMs) {
  const double base = remainingMs ? static_cast<double>(std::max<int64_t>(*remainingMs, 0)) / 1000.0 : 3.0;
  const double margin = 0.15 * base >= 0.5 ? 0.15 * base : 0.5;
  const double total = base + margin;
  if (total >= 20.0) return 20.0;
  return std::max(total, 0.5);
}

std::unique_ptr<asio::steady_timer> OrchestratorClient::makeTimeout(double seconds, std::function<void()> onExpiry) {
  auto timer = std::make_unique<asio::steady_timer>(queue_.executor(), durationFromSeconds(seconds));
  timer->async_wait([weak = weak_from_this(), onExpiry = std::move(onExpiry)](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: the waiter was resumed by something else
    if (auto self = weak.lock()) onExpiry();
  });
  return timer;
}

awaitable<void> OrchestratorClient::sleepFor(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor, durationFromSeconds(seconds));
  co_await timer.async_wait(use_awaitable);
}

}  // namespace parlix
