// SonioxEngineDelegate: the streaming engine of the Soniox realtime protocol, serving the
// provider's service (engine soniox, key in the first message) and the maker's cloud
// gateway (engine parlix_cloud, bearer key and a signed handshake).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/Net/WebSocketTask.h"
#include "Shared/Cloud/ParlixCloudSigning.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Shared/Cloud/RequestSigner.h"
#include "Tympan/Soniox/SonioxEndpoints.h"
#include "Tympan/Soniox/SonioxSessionState.h"
#include "Tympan/Streaming/WarmConnectionPool.h"

namespace parlix {

// Owned by its engine wrapper; lives on its own queue (the actor pattern of
// SerialQueue.h). Public methods: any thread.
//
// One WebSocket connection per session. Results go only through the result callback
// (callbackOnly): each carries the whole session text so far; the session-final text is
// the answer of finalize. A lost connection is re-opened with back-off and the audio the
// service has not confirmed is replayed (at most 60 s of it). Connections carry a
// generation; frames and errors of a replaced connection are ignored.
//
// The gateway engine connects only to a gateway endpoint that SonioxEndpoints accepts,
// and signs its handshake through the installed RequestSigner; without one it refuses
// every connect (asrEngineUnavailable), so it is unavailable until the app side installs
// a signer. Keys, signatures and recognised texts are never written to the log, only
// their lengths.
class SonioxEngineDelegate : public ASREngineDelegate, public std::enable_shared_from_this<SonioxEngineDelegate> {
 public:
  enum class Auth { configPayload, authorizationHeader };
  using ApiKeySource = std::function<std::string()>;
  using ModelIdSource = std::function<std::optional<std::string>(const std::string& sessionId)>;

  // The engine's waits. The product keeps the defaults; tests shorten them.
  struct Timing {
    double connectionWaitSeconds = 5;
    double pingIntervalSeconds = 10;
    double keepAliveIntervalSeconds = 10;
    std::vector<double> reconnectBackoffSeconds = {0.25, 1.0, 2.0};
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
  };

  struct Options {
    EngineType engineType = EngineType::soniox;
    std::optional<std::string> endpointURL;  // absent for the gateway engine
    Auth auth = Auth::configPayload;
    bool usesWarmPool = false;
    ApiKeySource apiKeySource;    // default: the service-wide key of the engine type
    ModelIdSource modelIdSource;  // the session's Soniox model from the control plane; default none
    std::shared_ptr<RequestSigner> signer;  // gateway engine only
    std::string gatewayHost = std::string(SonioxEndpoints::gatewayHost);
    // Audio times at which a lost connection is simulated; default the process-wide
    // list of PARLIX_SONIOX_FAULT_DISCONNECT_AFTER_MS.
    std::optional<std::vector<int64_t>> faultDisconnectPointsMs;
    Timing timing;
    WarmConnectionPool::Timing poolTiming;
  };

  // The provider engine: soniox, the provider endpoint, key in the message, warm pool.
  static Options providerOptions();
  // The gateway engine: parlix_cloud, endpoint per session, bearer key and signing, no pool.
  static Options gatewayOptions(std::shared_ptr<RequestSigner> signer);

  static std::shared_ptr<SonioxEngineDelegate> make(asio::any_io_executor executor, Options options);
  ~SonioxEngineDelegate() override;

  // ASREngineDelegate.
  EngineType engineType() const override { return options_.engineType; }
  // Throws asrEngineUnavailable for a missing key, endpoint or signer, the mapped
  // SharedError of a refused or unconfirmed connection, or the send error of the first
  // message.
  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override;
  // Always nullopt; results are pushed.
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // Waits at most 2 s (adaptive) for the service to confirm the end; the session-final
  // text, or nullopt when it is empty. Throws the session's terminal provider error.
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> close(std::string sessionId) override;
  // Pre-opens a provider connection with the service-wide key; nothing for the gateway.
  awaitable<void> preloadRuntime() override;
  awaitable<void> setApiKey(std::string apiKey, std::string sessionId) override;
  awaitable<void> setStreamConfig(EngineStreamConfig config, std::string sessionId) override;
  awaitable<void> setResultCallback(ResultCallback callback) override;
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return PartialDeliveryStrategy::callbackOnly; }
  // Sends {"type":"finalize"} on the session's connection; a send failure is thrown.
  awaitable<void> sendFinalize(std::string sessionId) override;

  const std::shared_ptr<WarmConnectionPool>& connectionPool() const { return connectionPool_; }

  // Pure pieces, public for their tests.
  // The list of the environment variable's value: comma-separated decimal integers,
  // blanks around them ignored, others skipped, sorted.
  static std::vector<int64_t> parseFaultPoints(std::string_view value);
  // PARLIX_SONIOX_FAULT_DISCONNECT_AFTER_MS, read once per process; test builds only
  // (empty otherwise).
  static const std::vector<int64_t>& faultDisconnectPointsMs();
  // A key is never logged: "<short len=N>" below 12 characters, "<len=N>" otherwise.
  static std::string maskedKey(std::string_view key);
  // With an ideographic full stop and more than 70 % ASCII letters among the scalars
  // that are not white space, every 。 becomes ".".
  static std::string replaceIdeographicPeriodsInLatinText(std::string_view text);
  // The runs as a JSON array of meeting utterances (periods fixed, trimmed, blank runs
  // skipped); nullopt when none is left.
  static std::optional<std::string> speakerRunsMetadata(const SonioxSpeakerRunAccumulator& runs);
  // The "cloud_*" metrics of a session.
  static std::map<std::string, std::string> sessionMetrics(const SonioxSessionState& state, EngineType engineType);
  // The server's date of a 401 refusal carrying "X-Parlix-Error: clock_skew".
  static std::optional<std::chrono::system_clock::time_point> clockSkewServerDate(
      const std::optional<platform::HttpResponseHead>& response);

  static constexpr std::string_view keepAliveMessage = R"({"type":"keepalive"})";
  static constexpr std::string_view finalizeMessage = R"({"type":"finalize","trailing_silence_ms":200})";
  static constexpr std::string_view earlyFinalizeMessage = R"({"type":"finalize"})";
  static constexpr int64_t kReplayCapMs = 60000;
  static constexpr std::size_t kReplayPieceBytes = 32000;

 private:
  struct GatewayEntry {
    std::optional<std::string> endpoint;
    std::optional<ParlixCloudPurpose> purpose;
  };

  SonioxEngineDelegate(asio::any_io_executor executor, Options options);

  // On queue. Connection (SonioxEngineDelegate.cpp).
  awaitable<void> connectSession(std::string sessionId, GlobalASRConfig config, bool isResign);
  awaitable<void> sendConfiguration(const std::string& sessionId, std::shared_ptr<WebSocketClient> client,
                                    const nlohmann::json& payload, const std::string& apiKey, bool warm);
  awaitable<std::optional<RawEngineResult>> doSendAudio(std::string sessionId, std::vector<uint8_t> data);
  awaitable<platform::WebSocketRequest> makeRequest(const std::string& sessionId);
  std::map<std::string, std::string> handshakeHeaders(const std::string& apiKey) const;
  std::optional<WarmConnectionPool::WarmConfig> warmConfig(const std::string& apiKey) const;
  std::string apiKey(const std::string& sessionId) const;
  std::string engineWideKey() const;
  awaitable<bool> sendKeepAlive(std::string sessionId);
  SonioxSessionState* session(const std::string& sessionId);
  std::shared_ptr<WebSocketClient> makeClient(std::shared_ptr<platform::WebSocketTask> task) const;

  // On queue. Messages (SonioxEngineMessages.cpp).
  awaitable<void> installCallbacks(std::shared_ptr<WebSocketClient> client, std::string sessionId, int64_t generation,
                                   uint64_t serial);
  awaitable<void> handleMessage(platform::WebSocketMessage message, std::string sessionId, int64_t generation,
                                uint64_t serial);
  void handleErrorCode(const std::string& sessionId, int64_t generation, uint64_t serial, int64_t code,
                       const std::optional<std::string>& message, const std::optional<std::string>& errorType);
  void markClosed(const std::string& sessionId);
  awaitable<void> discardSession(std::string sessionId, std::shared_ptr<WebSocketClient> client);
  static awaitable<void> deliverMessage(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId,
                                        int64_t generation, uint64_t serial, platform::WebSocketMessage message);
  static awaitable<void> deliverError(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId,
                                      int64_t generation, uint64_t serial, std::exception_ptr error);

  // On queue. Finalize and close (SonioxEngineFinalize.cpp).
  awaitable<std::optional<RawEngineResult>> doFinalize(std::string sessionId, double timeoutSeconds);
  awaitable<void> doClose(std::string sessionId);
  awaitable<void> doPreload();
  void registerFinalizeWaiter(std::shared_ptr<OnceBox<void>> waiter, const std::string& sessionId,
                              double timeoutSeconds);
  void releaseFinalize(const std::string& sessionId, const std::string& reason);

  // On queue. Reconnect (SonioxEngineReconnect.cpp).
  void handleConnectionLoss(const std::string& sessionId, int64_t generation, uint64_t serial,
                            const std::string& reason);
  static awaitable<void> reconnect(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId);
  awaitable<std::shared_ptr<WebSocketClient>> openReconnectConnection(std::string sessionId, int64_t generation,
                                                                      uint64_t serial, std::string configJSON);
  awaitable<void> resumeAfterReconnect(std::string sessionId, std::shared_ptr<WebSocketClient> client,
                                       int64_t generation);
  SonioxSessionState* replayableState(const std::string& sessionId, int64_t generation);
  void startKeepAlive(const std::string& sessionId);
  static awaitable<void> keepAliveLoop(std::weak_ptr<SonioxEngineDelegate> engine, std::string sessionId,
                                       std::shared_ptr<SonioxLoopHandle> handle, SerialQueue queue,
                                       std::chrono::steady_clock::duration interval);
  awaitable<void> doSendFinalize(std::string sessionId);

  SerialQueue queue_;
  asio::any_io_executor executor_;
  const Options options_;
  std::shared_ptr<WarmConnectionPool> connectionPool_;
  // On queue.
  std::map<std::string, SonioxSessionState> sessions_;
  double clockOffset_ = 0;  // server minus local clock, seconds; learned from a clock-skew refusal
  ResultCallback resultCallback_;
  std::optional<WarmConnectionPool::WarmConfig> lastWarmConfig_;
  std::map<std::string, std::string> sessionApiKeys_;
  std::map<std::string, GatewayEntry> sessionGateways_;
  uint64_t nextRecordSerial_ = 1;
};

}  // namespace parlix
