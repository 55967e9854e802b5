// NormalizingEngineWrapper: the layer between the engine coordinator and one streaming
// engine. It keeps a context per session, applies the session's configurations, turns
// every raw result into the session's whole display text and builds the final result.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Foundation/OnceBox.h"
#include "Shared/Foundation/SerialQueue.h"
#include "Shared/Wire/NormalizedResult.h"
#include "Tympan/Core/ASREngineDelegate.h"
#include "Tympan/Core/WrappedStreamingEngine.h"
#include "Tympan/Wrapper/CollapseRepetitionGuard.h"
#include "Tympan/Wrapper/SessionContext.h"

namespace parlix {

// Owned by the engine coordinator, one per streaming engine (the delegate); lives on its
// own queue (the actor pattern of SerialQueue.h). Public methods: any thread.
//
// Session id and stream id are the same text. Every wait on the engine lets other calls
// run, so each operation remembers the session's identity before the wait and leaves a
// session alone that was released or replaced meanwhile; a context is never written back
// after a wait unless its identity was checked unchanged. Results pushed by the engine
// for a cancelled, finalised or unknown session are dropped. The engine's result callback
// is installed once and holds the wrapper weakly. No map is bounded: a session's entries
// live until it is ended, cancelled-and-released or released.
// Log lines go to the ASR logger; transcript texts are never written, only their lengths.
class NormalizingEngineWrapper : public WrappedStreamingEngine,
                                 public std::enable_shared_from_this<NormalizingEngineWrapper> {
 public:
  static std::shared_ptr<NormalizingEngineWrapper> make(asio::any_io_executor executor,
                                                        std::shared_ptr<ASREngineDelegate> delegate);
  ~NormalizingEngineWrapper() override;

  const std::shared_ptr<ASREngineDelegate>& delegate() const { return delegate_; }

  // SpeechRecognitionEngine.
  EngineType engineType() const override { return delegate_->engineType(); }
  awaitable<bool> isAvailable() override;  // always true
  // Starts the session, or keeps an already connected one; sample rate and channels are
  // not used. Throws the connect's error (after closing and releasing the new session),
  // or operationCancelled when the session was released or replaced during the connect.
  awaitable<void> startSession(std::string streamId, int64_t sampleRate, int64_t channels) override;
  // Throws streamNotFound for a session the wrapper does not hold.
  awaitable<std::vector<RecognitionResult>> processAudio(std::string streamId, std::vector<uint8_t> pcmData) override;
  // Finalises, closes and releases the session; an engine error is thrown after that.
  awaitable<void> endSession(std::string streamId) override;
  awaitable<void> cancelSession(std::string streamId) override;
  awaitable<void> setResultCallback(ResultCallback callback) override;
  awaitable<void> setStreamConfig(std::optional<EngineStreamConfig> config, std::string streamId) override;
  awaitable<void> setAdvancedConfig(std::optional<ASRAdvancedConfig> config, std::string streamId) override;
  awaitable<void> setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) override;

  // FinalizingEngine: never throws; every failure is a failed result. Leaves the engine
  // session and the context in place.
  awaitable<FinalizeResult> finalizeSession(std::string sessionId, double timeoutSeconds) override;

  // WrappedStreamingEngine.
  awaitable<void> sendFinalize(std::string sessionId) override;
  awaitable<void> preloadRuntime() override;
  awaitable<void> shutdownRuntime() override;
  awaitable<std::optional<Uuid>> sessionIdentity(std::string sessionId) override;
  awaitable<bool> releaseSession(std::string sessionId, std::optional<Uuid> identity) override;

 private:
  // The close of one engine session, shared by everyone who asks for it. On queue.
  struct ClosingTask {
    bool finished = false;
    std::vector<std::shared_ptr<OnceBox<void>>> waiters;
  };

  NormalizingEngineWrapper(asio::any_io_executor executor, std::shared_ptr<ASREngineDelegate> delegate);

  // On queue.
  awaitable<void> doStartSession(std::string streamId);
  awaitable<std::vector<RecognitionResult>> doProcessAudio(std::string streamId, std::vector<uint8_t> pcmData);
  awaitable<std::optional<NormalizedResult>> pullNormalizedResult(const std::string& streamId,
                                                                  std::vector<uint8_t> pcmData);
  awaitable<void> doEndSession(std::string streamId);
  awaitable<void> doCancelSession(std::string streamId);
  awaitable<FinalizeResult> doFinalizeSession(std::string sessionId, double timeoutSeconds);
  awaitable<void> doSetResultCallback(ResultCallback callback);
  awaitable<void> configureDelegateCallbackIfNeeded();
  awaitable<void> handleEventDrivenResult(std::string sessionId, RawEngineResult raw);
  awaitable<void> closeDelegateSession(std::string sessionId);
  void finishDelegateClose(const std::string& sessionId, const std::shared_ptr<ClosingTask>& task);
  void clearSessionState(const std::string& sessionId, bool keepContext, bool keepTerminalMarks);
  bool releaseSessionIfCurrent(const std::string& sessionId, const std::optional<Uuid>& identity);
  std::optional<Uuid> currentIdentity(const std::string& sessionId) const;
  static awaitable<void> waitFor(std::shared_ptr<ClosingTask> task);
  static awaitable<void> runClose(std::shared_ptr<ASREngineDelegate> delegate,
                                  std::weak_ptr<NormalizingEngineWrapper> wrapper, std::string sessionId,
                                  std::shared_ptr<ClosingTask> task);
  static awaitable<void> deliverPushed(std::weak_ptr<NormalizingEngineWrapper> wrapper, std::string sessionId,
                                       RawEngineResult raw);

  // Session configuration (NormalizingEngineWrapperConfig.cpp). On queue.
  GlobalASRConfig mergeInjectedConfig(const std::string& sessionId, const GlobalASRConfig& base) const;
  GlobalASRConfig applyStreamLanguages(GlobalASRConfig config, const EngineStreamConfig& streamConfig,
                                       const std::string& sessionId) const;

  // Result normalisation (NormalizingEngineWrapperResults.cpp). On queue; throw nothing.
  std::optional<NormalizedResult> processRawResult(const RawEngineResult& raw, const std::string& sessionId,
                                                   SessionContext& context);
  std::optional<NormalizedResult> normalizeRawResult(const RawEngineResult& raw, const std::string& sessionId,
                                                     SessionContext& context);
  void logCollapseGuard(CollapseGuardAction action, const std::string& sessionId, std::string_view window,
                        bool force);

 public:
  // The result step's pure pieces, public for their tests.
  static std::optional<std::string> mergeSpeakerRuns(const std::optional<std::string>& earlier,
                                                     const std::optional<std::string>& later);
  // The user-defaults switch "ASRCollapseGuardEnabled": on unless a stored Boolean says false.
  static bool isCollapseGuardEnabled();
  static std::map<std::string, std::string> makeMetadata(const RawEngineResult& raw);
  static bool isLossySessionFinal(std::string_view previousDisplay, std::string_view candidate,
                                  const RawEngineResult& raw, EngineType engineType);
  static bool isFullPassFinal(const std::optional<std::map<std::string, std::string>>& metadata);
  static std::string coreText(std::string_view text);

 private:
  SerialQueue queue_;
  const std::shared_ptr<ASREngineDelegate> delegate_;
  // On queue.
  std::map<std::string, SessionContext> contexts_;
  std::map<std::string, std::shared_ptr<ClosingTask>> closingSessions_;
  std::map<std::string, GlobalASRConfig> globalConfigBySession_;
  std::map<std::string, ASRAdvancedConfig> advancedConfigBySession_;
  std::map<std::string, EngineStreamConfig> streamConfigBySession_;
  ResultCallback eventDrivenCallback_;
  std::map<std::string, std::vector<RecognitionResult>> pendingEventResults_;
  bool delegateCallbackConfigured_ = false;
  std::set<std::string> cancelledSessions_;
  std::set<std::string> finalizedSessions_;
  std::set<std::string> activeDelegateSessions_;
  std::map<std::string, CollapseRepetitionGuard> repetitionGuards_;
  std::map<std::string, std::string> pendingSpeakerRunsBySession_;
  double lastGuardLogAt_ = 0;
};

}  // namespace parlix
