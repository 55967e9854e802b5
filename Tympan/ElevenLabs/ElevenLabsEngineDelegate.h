// ElevenLabsEngineDelegate: the speech service's engine for ElevenLabs realtime speech to
// text, one WebSocket per session, with a pre-started warm session and segment rollover.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/ASR/ElevenLabsRealtimeCodec.h"
#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Streaming/CloudEngineSupport.h"
#include "Tympan/Streaming/WarmConnectionPool.h"
#include "Tympan/Streaming/WebSocketClient.h"

namespace parlix {

// Created once by the speech service and driven by its normalising wrapper: connect, one
// sendAudio per chunk, finalize, close. Lives on its own queue (the actor pattern of
// SerialQueue.h); public methods: any thread. Results reach the caller only through the
// result callback; the one session-final result is finalize's answer. The engine keeps
// at most one warm session (a socket that already received "session_started") and hands
// it to the next connect whose URL and key match. Socket handlers and timers hold the
// engine weakly. API keys never reach a log line; transcript text only at tier p2.
class ElevenLabsEngineDelegate final : public ASREngineDelegate,
                                       public std::enable_shared_from_this<ElevenLabsEngineDelegate> {
 public:
  // The engine's waits and periods in seconds; the service keeps the defaults, tests
  // shorten them.
  struct Timing {
    double sessionStartTimeout = 10;
    double rolloverStartTimeout = 3;
    double finalizeStartTimeout = 1.5;
    double segmentCommitTimeout = 2;
    double maxSegmentDuration = 50;
    double manualCommitInterval = 25;
    double providerStallThreshold = 8;
    double stallRecoveryInterval = 25;
    double warmHandshakeTimeout = 10;
    double warmIdleTimeout = 90;
    double warmStartWait = 0.25;
    double preheatWaitLimit = 0.2;
    double preheatPollInterval = 0.01;
    int warmPoolAttempts = 50;
    double warmPoolRetryInterval = 0.1;
    double repreheatDelay = 0.25;
    double pingInterval = 10;
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
  };

  static constexpr std::string_view kEngineName = "ElevenLabs";
  static constexpr int kPreviousTextCap = 49;  // characters
  static constexpr int kKeytermCap = 50;

  // Sockets are made on `executor`; without a pool the engine makes its own.
  static std::shared_ptr<ElevenLabsEngineDelegate> make(asio::any_io_executor executor);
  static std::shared_ptr<ElevenLabsEngineDelegate> make(asio::any_io_executor executor, Timing timing,
                                                        std::shared_ptr<WarmConnectionPool> pool = nullptr);
  ~ElevenLabsEngineDelegate() override;

  EngineType engineType() const override { return EngineType::elevenLabs; }
  // Returns at once for a session already open. Throws SharedError: asrEngineUnavailable
  // "Missing ElevenLabs API key", the classified error event that came before
  // "session_started", the start time-out, "WebSocket 连接错误" (or its TLS form) when the
  // socket fails first, or "session closed" when close came first.
  awaitable<void> connect(std::string sessionId, GlobalASRConfig config) override;
  // Always nullopt; throws streamNotFound, the kept provider error, or
  // asrEngineUnavailable "ElevenLabs WebSocket closed".
  awaitable<std::optional<RawEngineResult>> sendAudio(std::string sessionId, std::vector<uint8_t> data) override;
  // nullopt when the session is gone or nothing was recognised; throws the kept provider
  // error when nothing was recognised.
  awaitable<std::optional<RawEngineResult>> finalize(std::string sessionId, double timeoutSeconds) override;
  awaitable<void> close(std::string sessionId) override;
  // Starts a warm-session preheat for the engine-wide key; never throws.
  awaitable<void> preloadRuntime() override;
  awaitable<void> setApiKey(std::string apiKey, std::string sessionId) override;
  awaitable<void> setResultCallback(ResultCallback callback) override;
  PartialDeliveryStrategy partialDeliveryStrategy() const override { return PartialDeliveryStrategy::callbackOnly; }

  // Sets a warm session going for `config` and `apiKey` and returns; never throws.
  awaitable<void> preheatConnection(std::string apiKey, GlobalASRConfig config);

  // For tests and diagnostics. Any thread.
  struct SessionSnapshot {
    bool isClosed = false;
    bool sessionStarted = false;
    std::vector<std::string> committedSegments;
    std::string interim;
    int rolloverCount = 0;
    int64_t totalPushedSamples = 0;
    std::size_t pendingBlocks = 0;
    std::optional<std::string> authError;
    std::optional<SharedError> terminalError;
    int previousTextIncludedCount = 0;
  };
  awaitable<std::optional<SessionSnapshot>> sessionSnapshot(std::string sessionId);
  // Whether a warm session exists and has started. Any thread.
  awaitable<bool> hasReadyWarmSession();

  // The 12 provider message types that are error events.
  static const std::set<std::string, std::less<>>& providerErrorTypes();
  // The SharedError an error event maps to.
  static SharedError providerError(std::string_view type, const std::optional<std::string>& message);
  // smartJoin of the committed segments, then the interim when it is not empty.
  static std::string joinedText(const std::vector<std::string>& committed, const std::string& interim);

 private:
  using Date = cloud::Date;
  using Waiter = std::shared_ptr<OnceBox<void>>;

  // The identity of one warm socket, held by its handlers. Once the socket is handed over
  // it names the session that owns it, so its traffic reaches that session whatever
  // becomes of later warm sessions.
  struct WarmToken {
    std::optional<std::string> handedTo;
  };

  struct FinalizeWaitState {
    int committedCountAtFinalize = 0;
    bool commitThrottledObserved = false;
  };
  struct SegmentCommitWaitState {
    std::optional<int> committedCountAtCommit;
    bool commitThrottledObserved = false;
  };

  // One open session; a value copied out of `sessions_`, changed and stored back.
  struct SessionState {
    std::shared_ptr<WebSocketClient> client;
    bool isClosed = false;
    bool sessionStarted = false;
    std::optional<std::string> authError;
    std::optional<SharedError> terminalError;
    Date connectedAt;
    Date segmentStartedAt;
    int rolloverCount = 0;
    bool rolloverInFlight = false;
    std::optional<Date> suppressConnectionErrorUntil;
    bool firstPartialLogged = false;
    std::string apiKey;
    std::string targetURL;
    std::string commitStrategy;
    std::optional<std::string> previousTextSeed;
    bool seedPreviousTextOnNewSession = false;
    int keytermCount = 0;
    int keytermCandidateCount = 0;
    int keytermCap = kKeytermCap;
    int previousTextSeedCharCount = 0;
    int sampleRate = 16000;
    int channels = 1;
    ElevenLabsAudioChunker chunker{16000, 1, 100};
    int64_t totalPushedSamples = 0;
    int64_t audioBytesSentSinceLastCommit = 0;
    int64_t audioChunksSent = 0;
    int64_t audioBytesSent = 0;
    int64_t messageCount = 0;
    int64_t parsedTranscriptCount = 0;
    int64_t callbackEmissionCount = 0;
    int64_t committedTranscriptCount = 0;
    std::optional<Date> lastAudioSentAt;
    std::optional<Date> lastMessageReceivedAt;
    std::optional<Date> lastParsedTranscriptAt;
    std::optional<Date> lastCallbackEmittedAt;
    std::optional<Date> lastCommitAt;
    std::optional<Date> lastCadenceLoggedAt;
    std::optional<Date> lastProviderStallLoggedAt;
    std::optional<Date> lastProviderStallRecoveryAt;
    std::optional<Date> lastCallbackStallLoggedAt;
    std::vector<std::string> committedSegments;
    std::string interim;
    std::optional<Date> lastContentTimestamp;
    std::string fullAccumulatedText;
    // Every pending start wait (a finalize may wait beside connect); all end together.
    std::vector<Waiter> sessionStartedContinuations;
    std::vector<std::vector<uint8_t>> pendingAudioData;
    bool finalizeRequested = false;
    bool hasSentFirstAudioChunk = false;
    bool previousTextDecisionLoggedForSegment = false;
    int previousTextIncludedCount = 0;
    bool firstAudioPreviousTextIncluded = false;
    Waiter finalizeContinuation;
    std::shared_ptr<ScheduledWork> finalizeTimeoutTask;
    FinalizeWaitState finalizeWaitState;
    Waiter segmentCommitContinuation;
    std::shared_ptr<ScheduledWork> segmentCommitTimeoutTask;
    SegmentCommitWaitState segmentCommitWaitState;
  };

  // The one warm session: a socket past its "session_started", not yet handed over.
  struct WarmSession {
    std::shared_ptr<WebSocketClient> client;
    std::shared_ptr<WarmToken> token;
    std::string url;
    std::string apiKey;
    bool sessionStarted = false;
    std::optional<std::string> authError;
    std::vector<Waiter> sessionStartedContinuations;
    Date createdAt;
  };

  // What connect computes before any socket work.
  struct ConnectPlan {
    std::string url;
    std::string apiKey;  // trimmed
    std::string modelId;
    std::optional<std::string> languageCode;
    SessionState initial;
  };

  ElevenLabsEngineDelegate(asio::any_io_executor executor, Timing timing, std::shared_ptr<WarmConnectionPool> pool);

  // Connection (ElevenLabsEngineDelegate.cpp). On queue.
  awaitable<void> doConnect(std::shared_ptr<ElevenLabsEngineDelegate> self, std::string sessionId,
                            GlobalASRConfig config);
  ConnectPlan planConnect(const GlobalASRConfig& config, const std::string& apiKey, bool logStart,
                          const std::string& sessionId) const;
  awaitable<void> waitForSessionStarted(std::string sessionId, double timeoutSeconds);
  void resumeSessionStartedWaiter(const std::string& sessionId, std::optional<SharedError> error);
  awaitable<void> doClose(std::shared_ptr<ElevenLabsEngineDelegate> self, std::string sessionId);
  awaitable<void> doPreload(std::shared_ptr<ElevenLabsEngineDelegate> self);
  awaitable<void> handleConnectionError(std::string sessionId, std::exception_ptr error);
  awaitable<void> emitConnectionErrorFallback(const std::string& sessionId, const SessionState& state,
                                              const std::string& description);
  static std::string connectionErrorDescription(std::exception_ptr error);
  std::string apiKeyFor(const std::string& sessionId) const;
  // Starts a session socket whose traffic goes to the session's handlers.
  awaitable<void> startSessionClient(std::string sessionId, std::shared_ptr<WebSocketClient> client);
  void schedulePreheat(std::string apiKey);

  // Socket callbacks: hop onto the engine's queue, holding it weakly.
  static awaitable<void> deliverMessage(std::weak_ptr<ElevenLabsEngineDelegate> weak, std::string sessionId,
                                        WebSocketClient::Message message);
  static awaitable<void> deliverError(std::weak_ptr<ElevenLabsEngineDelegate> weak, std::string sessionId,
                                      std::exception_ptr error);
  static awaitable<void> deliverWarmMessage(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                            std::shared_ptr<WarmToken> token, WebSocketClient::Message message);
  static awaitable<void> deliverWarmError(std::weak_ptr<ElevenLabsEngineDelegate> weak,
                                          std::shared_ptr<WarmToken> token, std::exception_ptr error);

  // Warm session (ElevenLabsWarmSession.cpp). On queue.
  awaitable<void> doPreheat(std::shared_ptr<ElevenLabsEngineDelegate> self, std::string apiKey,
                            GlobalASRConfig config);
  static awaitable<void> performWarmHandshake(std::weak_ptr<ElevenLabsEngineDelegate> weak, std::string url,
                                              std::string apiKey);
  awaitable<void> waitForWarmSessionStarted(double timeoutSeconds);
  // The first half of that wait: nullptr when the warm session has started already; a
  // waiter that its own timer ends otherwise. Throws when there is no warm session or it
  // reported an error.
  Waiter armWarmSessionWaiter(double timeoutSeconds);
  void resumeWarmSessionStartedWaiter(std::exception_ptr error);
  awaitable<void> handleWarmMessage(std::shared_ptr<WarmToken> token, WebSocketClient::Message message);
  awaitable<void> handleWarmError(std::shared_ptr<WarmToken> token, std::exception_ptr error);
  void detachWarmSession();
  // Without an error the waiters fail with "WarmSession discarded".
  void discardWarmSession(std::exception_ptr error);
  // Hands the warm session to the connect when it fits; true when the session is stored.
  awaitable<bool> connectWarmLayer(const std::string& sessionId, Date connectStart, const ConnectPlan& plan);

  // Audio and commits (ElevenLabsAudio.cpp). On queue.
  awaitable<std::optional<RawEngineResult>> doSendAudio(std::shared_ptr<ElevenLabsEngineDelegate> self,
                                                        std::string sessionId, std::vector<uint8_t> data);
  awaitable<void> sendAudioChunk(std::string sessionId, std::vector<uint8_t> data, bool commit);
  awaitable<bool> flushPendingAudio(std::string sessionId);
  awaitable<void> commitPeriodicallyIfDue(std::string sessionId);
  awaitable<void> rolloverSegment(std::string sessionId, std::string reason);
  awaitable<void> waitForSegmentCommit(std::string sessionId, double timeoutSeconds);
  void resumeSegmentCommitContinuation(const std::string& sessionId, const std::string& reason);
  static bool segmentCommitSnapshotSatisfied(int current, std::optional<int> snapshot, bool throttled);
  void recordAudioSent(const std::string& sessionId, int64_t byteCount, bool commit, Date now);
  static void logAudioChunkEnqueue(const std::string& sessionId, std::size_t chunks, std::size_t bytes, bool commit);

  // Messages and stall recovery (ElevenLabsMessages.cpp). On queue.
  awaitable<void> handleMessage(std::string sessionId, WebSocketClient::Message message);
  awaitable<void> rolloverAfterTimeLimit(std::shared_ptr<ElevenLabsEngineDelegate> self, std::string sessionId);
  static std::optional<std::string> protocolErrorKind(std::string_view type, const std::optional<std::string>& error);
  static std::map<std::string, std::string> callbackMetadata(const SessionState& state, const std::string& eventType,
                                                             const std::string& displayText, int64_t callbackIndex,
                                                             Date now);
  void logCadence(const std::string& sessionId, Date now, const std::string& reason, bool force);
  void detectProviderStall(const std::string& sessionId, Date now);
  awaitable<void> recoverProviderStallIfNeeded(std::string sessionId, Date now);
  void logCallbackStall(const std::string& sessionId, Date now, const std::string& reason,
                        std::optional<double> duration, std::size_t textLength);

  // Finalize (ElevenLabsFinalize.cpp). On queue.
  awaitable<std::optional<RawEngineResult>> doFinalize(std::shared_ptr<ElevenLabsEngineDelegate> self,
                                                       std::string sessionId, double timeoutSeconds);
  awaitable<void> waitForFinal(std::string sessionId, double timeoutSeconds);
  void resumeFinalizeContinuation(const std::string& sessionId, const std::string& reason);
  static bool finalizeSnapshotSatisfied(int current, int snapshot, bool throttled);
  static std::optional<std::vector<uint8_t>> combinedFinalAudio(const std::vector<std::vector<uint8_t>>& pending,
                                                                const std::optional<std::vector<uint8_t>>& tail);
  static std::map<std::string, std::string> sessionMetrics(const SessionState& state);

  SessionState* find(const std::string& sessionId);

  SerialQueue queue_;
  asio::any_io_executor executor_;
  const Timing timing_;
  // On queue.
  bool warmPreheatInFlight_ = false;
  std::map<std::string, SessionState> sessions_;
  ResultCallback resultCallback_;
  std::shared_ptr<WarmConnectionPool> connectionPool_;
  std::optional<GlobalASRConfig> lastUsedConfig_;
  std::optional<WarmSession> warmSession_;
  std::shared_ptr<ScheduledWork> warmSessionIdleTask_;
  std::map<std::string, std::string> sessionApiKeys_;
};

}  // namespace parlix
