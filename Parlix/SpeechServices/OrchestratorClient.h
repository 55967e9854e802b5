// The app's client of the orchestrator Nexilo: one connection proved by a ping, the speech
// bridge that hands Nexilo Tympan's endpoint, reconnection after a loss, and the stream
// calls with their reply budgets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Parlix/SpeechServices/ClientError.h"
#include "Parlix/SpeechServices/OrchestratorConnecting.h"
#include "Platform/IPC/Connection.h"
#include "Shared/Foundation/BackgroundTask.h"
#include "Shared/Foundation/ErrorObject.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Protocols/OrchestratorProtocol.h"

namespace parlix {

// How a failed stream start is repaired, once.
enum class StartStreamRepairStrategy {
  bridgeRefresh,  // Nexilo is reachable but cannot reach Tympan: register the endpoint again
  fullReconnect,  // the connection itself failed: tear it down and connect again
};
std::string_view rawValue(StartStreamRepairStrategy strategy);  // the case name

// Announced before every step that changes the path to Tympan during a stream start.
struct StartStreamControlPlaneEvent {
  std::string streamId;
  std::string event;  // "cold_asr_connect", "bridge_lazy_registration", "start_stream_repair_<strategy>"
  bool coldASRConnect = false;
  bool bridgeRepair = false;
  bool operator==(const StartStreamControlPlaneEvent&) const = default;
};

// One client per owner; instances share nothing. All state lives on the client's queue;
// every public call may come from any thread and resumes its caller on the caller's
// executor. IPC replies and connection events arrive on connection threads and only post
// onto the queue. Every waiter (start, push, route) is resumed exactly once: by its reply,
// its time-out, or a loss of the connection. Creating the client connects nothing; the
// last owner's release invalidates the connection.
class OrchestratorClient final : public OrchestratorConnecting, public std::enable_shared_from_this<OrchestratorClient> {
 public:
  struct Options {
    // Connections to Nexilo and Tympan by service name (started on first use).
    std::function<std::shared_ptr<platform::Connection>()> connectNexilo;
    std::function<std::shared_ptr<platform::Connection>()> connectTympan;
    // Posts the control-plane event; by default as the app notification
    // "com.tovan.parlix.startStreamControlPlaneEvent" on the default centre.
    std::function<void(const StartStreamControlPlaneEvent&)> postControlPlaneEvent;
    double healthCheckSeconds = 8.0;
    double retryStepSeconds = 0.5;      // waits of N × step between the tries of connect and bridge
    double reconnectDelaySeconds = 2.0;  // before each try of the reconnect loop
    double routeTimeoutSeconds = 5.0;
    // The stop's reply and the bridge's endpoint fetch and registration have no budget of
    // their own in the protocol; these bound them.
    double stopTimeoutSeconds = 5.0;
    double bridgeCallSeconds = 8.0;
  };

  static std::shared_ptr<OrchestratorClient> make(asio::any_io_executor executor, Options options);
  static std::shared_ptr<OrchestratorClient> make(asio::any_io_executor executor) { return make(std::move(executor), {}); }
  ~OrchestratorClient() override;
  OrchestratorClient(const OrchestratorClient&) = delete;
  OrchestratorClient& operator=(const OrchestratorClient&) = delete;

  // OrchestratorConnecting
  void setConnectionStateHandler(ConnectionStateHandler handler) override;
  awaitable<bool> isControlPlaneReady() override;
  awaitable<void> connect() override { return connect(false, "connect"); }
  awaitable<void> disconnect() override;
  awaitable<void> forceReconnect() override;
  awaitable<bool> ensureASRBridgeReady() override;
  awaitable<void> startStream(ASRStreamStartRequest request) override;
  awaitable<std::vector<AsrResult>> pushAudio(std::string streamId, Data pcmData, bool last,
                                              std::optional<int64_t> remainingMs) override;
  awaitable<void> stopStream(std::string streamId) override;
  awaitable<RouteResp> route(std::string streamId, std::string text) override;
  awaitable<void> ping() override;
  awaitable<void> warmupEngines(std::optional<std::vector<EngineType>> selectedEngines) override;
  awaitable<void> resetEngineHealth(EngineType engine) override;
  awaitable<void> sendFinalize(std::string streamId, EngineType engine) override;

  // Returns once connected with a passed health check (the bridge may still be missing);
  // a ready client returns at once unless forced; concurrent calls share one attempt, and
  // a forced call cancels the attempt in flight (whose callers get the cancellation
  // error). `reason` only goes into log lines.
  awaitable<void> connect(bool force, std::string reason);

  // The reply budget of a start: 45 s with a local GPU model, 12 s with the speech
  // analyser or a cloud streaming engine, else 5 s.
  static double startStreamTimeoutBudget(const std::optional<std::string>& engineHint,
                                         const std::optional<std::vector<EngineType>>& selectedEngines);
  // Which repair a failed start gets, from the error's object form; nullopt: none.
  static std::optional<StartStreamRepairStrategy> startStreamRepairStrategy(const ErrorObject& error);
  // The wait for a push reply in seconds: the remaining stop time (3 s without one) plus
  // 15 %, at least 0.5 s more, at most 20 s in all.
  static double pushTimeout(std::optional<int64_t> remainingMs);

  // For tests: the generations and flags the log lines show.
  struct Snapshot {
    bool isConnected = false;
    bool isASRBridgeReady = false;
    bool hasConnection = false;
    bool connectInFlight = false;
    bool reconnectLoopRunning = false;
    int64_t connectionGeneration = 0;
    int64_t asrBridgeGeneration = 0;
    std::size_t pendingStarts = 0;
    std::size_t pendingPushes = 0;
    std::size_t pendingRoutes = 0;
    std::size_t streamsWithState = 0;  // streams with push counters or result-log state
  };
  awaitable<Snapshot> snapshot();
  // The process at the other end of the current connection, when one is live.
  awaitable<std::optional<pid_t>> nexiloPid();

 private:
  struct InFlightConnect {
    uint64_t id = 0;
    std::shared_ptr<BackgroundTask<void>> task;
  };
  template <class T>
  struct Pending {
    std::shared_ptr<OnceBox<T>> box;
    std::unique_ptr<asio::steady_timer> timeout;
  };
  struct ResultLogState {
    std::string lastPartialHash;
    std::string lastFinalHash;
    int64_t emptyCount = 0;
  };
  struct PushStats {
    int64_t chunkCount = 0;
    int64_t sentBytes = 0;
    int64_t respBytes = 0;
  };
  // A reply as it arrived on a connection thread, before the client looked at it.
  struct PushReply {
    std::optional<Data> data;
    std::optional<ErrorObject> error;
  };

  OrchestratorClient(asio::any_io_executor executor, Options options);

  // Connection (OrchestratorClientConnection.cpp).
  awaitable<void> doConnect(bool force, std::string reason, bool byReconnectLoop);
  awaitable<void> performConnect(uint64_t connectId, bool force, std::string reason, bool byReconnectLoop);
  awaitable<void> checkConnectAttemptCurrent(uint64_t connectId);
  void clearInFlightConnect(uint64_t connectId);
  awaitable<std::exception_ptr> pingWithTimeout(std::shared_ptr<OrchestratorProxy> proxy, double seconds);
  void installLossHandlers(const std::shared_ptr<platform::Connection>& connection, int64_t generation);
  void discardTry(const std::shared_ptr<platform::Connection>& connection);
  void handleConnectionLoss(const std::string& reason, const std::shared_ptr<platform::Connection>& connection,
                            int64_t generation);
  void tearDownConnection(bool notify, bool failPending, bool cancelInFlightConnect, bool cancelReconnect);
  void failAllPending(const std::exception_ptr& error);
  void notifyState(bool connected);
  bool controlPlaneReady() const { return isConnected_ && connection_ && proxy_; }
  void scheduleAutoReconnect();
  awaitable<void> runReconnectLoop();
  awaitable<void> sleepFor(double seconds);

  // Speech bridge (OrchestratorClientBridge.cpp).
  awaitable<void> registerASRBridge(bool force, std::string reason);
  awaitable<ListenerEndpoint> fetchASRListenerEndpoint();
  awaitable<void> registerASREndpoint(ListenerEndpoint endpoint);
  void markASRBridgeUnavailable(const std::string& reason, bool logLine = true);
  awaitable<bool> doEnsureASRBridgeReady();

  // Stream start (OrchestratorClientStart.cpp).
  awaitable<void> doStartStream(ASRStreamStartRequest request);
  awaitable<void> sendStartStreamRequest(std::shared_ptr<OrchestratorProxy> proxy, std::string requestData,
                                         std::string streamId, std::string shortId, std::optional<std::string> engineHint,
                                         std::optional<std::vector<EngineType>> selectedEngines);
  void handleStartReply(const std::string& streamId, std::optional<ErrorObject> error);
  awaitable<void> repairStartStreamControlPlane(StartStreamRepairStrategy strategy, std::string shortId,
                                                std::string streamId);
  void resumePendingStart(const std::string& streamId, std::exception_ptr error);
  void postEvent(const std::string& streamId, const std::string& event, bool cold, bool bridgeRepair);

  // Push, stop, route (OrchestratorClientStreams.cpp).
  awaitable<std::vector<AsrResult>> doPushAudio(std::string streamId, Data pcmData, bool last,
                                                std::optional<int64_t> remainingMs);
  void handlePushReply(uint64_t id, const std::string& streamId, int64_t sentBytes, bool last, PushReply reply);
  void resumePendingPush(uint64_t id, std::vector<AsrResult> results, std::exception_ptr error);
  awaitable<void> doStopStream(std::string streamId);
  awaitable<RouteResp> doRoute(std::string streamId, std::string text);
  void handleRouteReply(uint64_t id, const std::string& streamId, PushReply reply);
  void resumePendingRoute(uint64_t id, std::optional<RouteResp> response, std::exception_ptr error);
  void recordPushStats(const std::string& streamId, int64_t sentBytes, int64_t respBytes);
  void logPushSummary(const std::string& streamId);
  void logResults(const std::string& streamId, const std::vector<AsrResult>& results);
  void cleanupStreamState(const std::string& streamId);

  // Small requests (OrchestratorClientRequests.cpp).
  awaitable<void> doPing();
  awaitable<void> doWarmup(std::optional<std::vector<EngineType>> selectedEngines);
  awaitable<void> doResetEngineHealth(EngineType engine);
  awaitable<void> doSendFinalize(std::string streamId, EngineType engine);

  std::unique_ptr<asio::steady_timer> makeTimeout(double seconds, std::function<void()> onExpiry);

  SerialQueue queue_;
  const Options options_;

  std::shared_ptr<platform::Connection> connection_;
  std::shared_ptr<OrchestratorProxy> proxy_;
  bool isConnected_ = false;
  bool isASRBridgeReady_ = false;
  int64_t connectionGeneration_ = 0;
  int64_t asrBridgeGeneration_ = 0;
  std::optional<InFlightConnect> inFlightConnect_;
  uint64_t nextConnectId_ = 0;
  std::shared_ptr<BackgroundTask<void>> reconnectTask_;
  std::map<std::string, Pending<void>> pendingStarts_;
  std::unordered_map<uint64_t, Pending<std::vector<AsrResult>>> pendingPushes_;
  std::unordered_map<uint64_t, Pending<RouteResp>> pendingRoutes_;
  uint64_t nextRequestId_ = 0;
  std::map<std::string, ResultLogState> resultLogState_;
  std::map<std::string, PushStats> pushStats_;

  // Set from any thread, called on the queue.
  mutable std::mutex handlerMutex_;
  ConnectionStateHandler onConnectionStateChanged_;
};

}  // namespace parlix
