// DeepgramEngineDelegate: the speech service's engine for Deepgram's streaming
// recognition (Nova and Flux protocols), one WebSocket per session.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/OnceBox.h"
#include "Shared/Records/MeetingRecords.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Deepgram/DeepgramQueryPlan.h"
#include "Tympan/Streaming/CloudEngineSupport.h"
#include "Tympan/Streaming/WarmConnectionPool.h"
#include "Tympan/Streaming/WebSocketClient.h"

namespace parlix {

// Created once by the speech service and driven by its normalising wrapper: connect, one
// sendAudio per chunk, finalize, close. Lives on its own queue (the actor pattern of
// SerialQueue.h); public methods: any thread. Results reach the caller only through the
// result callback; the one session-final result is finalize's answer. Before the first
// session and after each one the engine pre-opens its next connection through its own
// warm pool. Socket handlers and timers hold the engine weakly. API keys and transcript
// text never reach a log line at the default tiers (transcripts only at p2).
class DeepgramEngineDelegate final : public ASREngineDelegate,
                                     public std::enable_shared_from_this<DeepgramEngineDelegate> {
 public:
  // The engine's waits; the service keeps the defaults, tests shorten them.
  struct Timing {
    double keepAliveIntervalSeconds = 5;
    double connectConfirmTimeoutSeconds = 5;
    double pingIntervalSeconds = 10;
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
  };

  static constexpr int kFluxChunkBytes = 2560;  // 80 ms at 16 kHz, 16-bit mono
  static constexpr std::string_view kKeepAliveMessage = R"({"type":"KeepAlive"})";
  static constexpr std::string_view kFinalizeMessage = R"({"type":"Finalize"})";
  static constexpr std::string_view kCloseStreamMessage = R"({"type":"CloseStream"})";

  // Sockets are made on `executor`; without a pool the engine makes its own.
  static std::shared_ptr<DeepgramEngineDelegate> make(asio::any_io_executor executor);
  static std::shared_ptr<DeepgramEngineDelegate> make(asio::any_io_executor executor, Timing timing,
                                                      std::shared_ptr<WarmConnectionPool> pool = nullptr);
  ~DeepgramEngineDelegate() override;

  EngineType engineType() const override { return EngineType::deepgram; }
  // Throws SharedError: asrEngineUnavailable "Missing Deepgram API key", the plan's
  // language refusal, or the mapped failure of a socket that was not confirmed.
  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override;
  // Always nullopt; throws asrEngineUnavailable "Deepgram WebSocket closed" for a session
  // that is gone or finished, or the send's error.
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // Never throws; nullopt for a session that is gone or already finished.
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> close(std::string sessionId) override;
  // Pre-opens a connection for the last configuration; never throws.
  awaitable<void> preloadRuntime() override;
  awaitable<void> setApiKey(std::string apiKey, std::string sessionId) override;
  awaitable<void> setResultCallback(ResultCallback callback) override;
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return PartialDeliveryStrategy::callbackOnly; }

  // Pre-opens a connection for `config` with `apiKey`; never throws. Any thread.
  awaitable<void> preheatConnection(std::string apiKey, GlobalASRConfig config);

  // What a session looks like from outside, for tests and diagnostics. Any thread.
  struct SessionSnapshot {
    DeepgramTransport transport = DeepgramTransport::nova;
    bool isClosed = false;
    bool warmConnection = false;
    std::optional<int64_t> connectConfirmMs;
    std::size_t fluxPendingBytes = 0;
    std::string finalText;
    std::string interimText;
  };
  awaitable<std::optional<SessionSnapshot>> sessionSnapshot(std::string sessionId);

  static std::map<std::string, std::string> authorizationHeaders(const std::string& apiKey);
  static WarmConnectionPool::WarmConfig makeWarmConfig(const std::string& url, const std::string& apiKey,
                                                       DeepgramTransport transport);

 private:
  using Date = cloud::Date;
  // A finalize wait, resumed once with the reason that ended it.
  using Waiter = std::shared_ptr<OnceBox<std::string>>;

  // One open session; a value copied out of `sessions_`, changed and stored back.
  struct SessionState {
    std::shared_ptr<WebSocketClient> client;
    DeepgramTransport transport = DeepgramTransport::nova;
    bool isClosed = false;
    std::shared_ptr<ScheduledWork> keepAliveTask;
    bool finalizeRequested = false;
    bool closeStreamSent = false;
    std::vector<uint8_t> fluxPendingAudio;
    std::string finalText;
    std::string interimText;
    std::optional<Date> lastContentTimestamp;
    Date connectStartedAt;
    bool warmConnection = false;
    std::optional<int64_t> connectConfirmMs;
    std::optional<int64_t> firstMessageMs;
    std::optional<int64_t> firstContentMs;
    std::optional<int64_t> finalizeControlSendMs;
    std::optional<int64_t> closeStreamSendMs;
    std::optional<int64_t> finalizeWaitMs;
    std::optional<bool> finalizeTimedOut;
    std::optional<std::string> finalizeReason;
    BiasingAttribution biasingAttribution;
    bool diarizationEnabled = false;
    Waiter finalizeContinuation;
    std::shared_ptr<ScheduledWork> finalizeTimeoutTask;
    // An acknowledgement that arrived while finalize was still sending its control
    // messages, before its waiter existed; the waiter then ends at once.
    std::optional<std::string> earlyFinalizeAck;
    int sampleRate = 16000;
    int channels = 1;
  };

  struct FluxEvent {
    std::string name;
    std::string transcript;
    std::optional<double> confidence;
  };

  class KeepAliveLoop;
  friend class KeepAliveLoop;

  DeepgramEngineDelegate(asio::any_io_executor executor, Timing timing, std::shared_ptr<WarmConnectionPool> pool);

  // Connection and audio. On queue.
  awaitable<void> doConnect(std::shared_ptr<DeepgramEngineDelegate> self, std::string sessionId,
                            GlobalASRConfig config);
  awaitable<std::optional<RawEngineResult>> doSendAudio(std::shared_ptr<DeepgramEngineDelegate> self,
                                                        std::string sessionId, std::vector<uint8_t> data);
  awaitable<void> doPreload(std::shared_ptr<DeepgramEngineDelegate> self);
  awaitable<void> doPreheat(std::shared_ptr<DeepgramEngineDelegate> self, std::string apiKey, GlobalASRConfig config);
  std::string apiKeyFor(const std::string& sessionId) const;
  void startKeepAlive(const std::string& sessionId);
  awaitable<SessionState> flushFluxPendingAudio(std::string sessionId, SessionState state);
  // Ends an older record of the id: its KeepAlive stops, a finalize waiting on it ends,
  // its socket closes, and it leaves the map.
  void retireSession(const std::string& sessionId, std::string_view why);

  // Socket callbacks: hop onto the engine's queue, holding it weakly.
  static awaitable<void> deliverMessage(std::weak_ptr<DeepgramEngineDelegate> weak, std::string sessionId,
                                        std::weak_ptr<WebSocketClient> client, WebSocketClient::Message message);
  static awaitable<void> deliverError(std::weak_ptr<DeepgramEngineDelegate> weak, std::string sessionId,
                                      std::weak_ptr<WebSocketClient> client, std::exception_ptr error);

  // Messages. On queue.
  awaitable<void> handleMessage(std::string sessionId, std::shared_ptr<WebSocketClient> from,
                                WebSocketClient::Message message);
  awaitable<void> handleSocketError(std::string sessionId, std::shared_ptr<WebSocketClient> from);
  // Whether traffic of `from` belongs to the session: true when the session has no record
  // (nothing to protect) or when `from` is its record's socket, false for a replaced one.
  bool isCurrentClient(const std::string& sessionId, const std::shared_ptr<WebSocketClient>& from) const;
  awaitable<bool> handleResults(const std::string& sessionId, const nlohmann::json& object, SessionState& state,
                                bool fromFinalize);
  awaitable<void> handleFluxMessage(const nlohmann::json& object, const std::string& sessionId, SessionState state);
  // Text arrived now: the last-content time, and the first-content timing once.
  static void noteContent(SessionState& state, Date now);
  // Hands one result to the callback, when one is installed, and waits for it.
  awaitable<void> deliverResult(std::string sessionId, RawEngineResult result);
  static std::optional<FluxEvent> parseFluxEvent(const nlohmann::json& object);
  static std::string fluxTranscript(const nlohmann::json& object);
  static std::optional<double> fluxConfidence(const nlohmann::json& object);
  static std::vector<MeetingUtterance> speakerUtterances(const nlohmann::json& words);

  // Finalize and close. On queue.
  awaitable<std::optional<RawEngineResult>> doFinalize(std::shared_ptr<DeepgramEngineDelegate> self,
                                                       std::string sessionId, double timeoutSeconds);
  awaitable<void> doClose(std::shared_ptr<DeepgramEngineDelegate> self, std::string sessionId);
  void registerFinalizeWaiter(const Waiter& waiter, const std::string& sessionId, double timeoutSeconds);
  void resumeFinalizeContinuation(const std::string& sessionId, const std::string& reason);
  void handleConnectionError(const std::string& sessionId);
  awaitable<void> discardSession(std::string sessionId, std::shared_ptr<WebSocketClient> client);
  void markClosed(const std::string& sessionId);
  std::map<std::string, std::string> sessionMetrics(const SessionState& state) const;
  static RawEngineResult makeFinalResult(const std::string& text, std::optional<std::map<std::string, std::string>> metadata);

  void storeSession(const std::string& sessionId, SessionState state) { sessions_[sessionId] = std::move(state); }
  // Stores `state` only over the record of the same socket; a removed or replaced session
  // stays as it is.
  void storeIfCurrent(const std::string& sessionId, const SessionState& state);
  // The stored record when it still belongs to `fallback`'s socket, else `fallback` (the
  // session is gone, or a newer connect of the same id replaced it).
  SessionState reread(const std::string& sessionId, const SessionState& fallback) const;

  SerialQueue queue_;
  asio::any_io_executor executor_;
  const Timing timing_;
  // On queue.
  std::map<std::string, SessionState> sessions_;
  ResultCallback resultCallback_;
  std::shared_ptr<WarmConnectionPool> connectionPool_;
  std::optional<WarmConnectionPool::WarmConfig> lastWarmConfig_;
  std::optional<GlobalASRConfig> lastUsedConfig_;
  std::map<std::string, std::string> sessionApiKeys_;
};

}  // namespace parlix
